/*
 * Looks up the focused element through the frontmost application's own element and falls back to
 * the system-wide one. element() makes a single try and returns, while elementPatient() repeats
 * the search through context.sleep and hands its result to a callback; selectedText() builds on
 * the latter. Both searches first call enableAccessibilityIfNeeded(), which remembers in the
 * context's memory which folders hold Chromium.
 */
#include "app/delivery/focused_text_field.h"

#include <memory>

#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace fs = std::filesystem;

bool FocusedTextField::isClosed(const DeliveryContext& context) {
    return !context.desktop->actsOnDesktop() || !context.desktop->isAccessibilityTrusted();
}

std::optional<FrontmostApplication> FocusedTextField::eligibleFrontmost(const DeliveryContext& context) {
    auto app = context.desktop->frontmostApplication();
    if (!app || app->processIdentifier == context.desktop->ownProcessIdentifier()) return std::nullopt;
    return app;
}

std::optional<std::string> FocusedTextField::string(const ElementRef& element) {
    return element ? element->stringValue() : std::nullopt;
}

std::optional<TextRange> FocusedTextField::selectedRange(const ElementRef& element) {
    return element ? element->selectedTextRange() : std::nullopt;
}

std::optional<ScreenFrame> FocusedTextField::screenFrame(const ElementRef& element) {
    return element ? element->frame() : std::nullopt;
}

ElementRef FocusedTextField::element(const DeliveryContext& context) {
    if (isClosed(context)) return nullptr;
    if (auto app = eligibleFrontmost(context)) {
        if (auto appElement = context.desktop->applicationElement(app->processIdentifier)) {
            enableAccessibilityIfNeeded(context, appElement);
            auto focused = appElement->focusedUIElement();
            // The value is an optional that may itself hold a null element, so both levels are
            // tested.
            if (focused.value && *focused.value) return *focused.value;
        }
    }
    return context.desktop->systemWideFocusedElement();
}

// Each path ends in one call of completion, either before this function returns or later from a
// sleep callback. The element passed may be null or may have no string value.
void FocusedTextField::elementPatient(const DeliveryContext& context, std::function<void(ElementRef)> completion) {
    if (isClosed(context)) {
        completion(nullptr);
        return;
    }
    context.desktop->setMessagingTimeout(kMessagingTimeoutSeconds);
    auto app = eligibleFrontmost(context);
    if (!app) {
        completion(context.desktop->systemWideFocusedElement());
        return;
    }
    // The process is fixed here: retries keep asking this application even if another one comes to
    // the front meanwhile.
    const std::int32_t pid = app->processIdentifier;
    // The function refers to itself weakly, because a strong reference inside its own closure
    // would form a cycle and never be freed. Between tries the sleep callback holds the strong
    // reference that keeps it alive.
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [context, pid, completion, weak = std::weak_ptr(attempt)](int number) {
        ElementRef found;
        if (auto appElement = context.desktop->applicationElement(pid)) {
            enableAccessibilityIfNeeded(context, appElement);
            auto focused = appElement->focusedUIElement();
            if (focused.value) found = *focused.value;
        }
        // An element without a string value does not end the search yet; it is looked up afresh on
        // the next try.
        if (found && found->stringValue()) {
            completion(found);
            return;
        }
        // Tries run from 1 to 6, so there are at most five waits of 0.2 s, one second in total
        // besides the queries.
        if (number < kPatientAttempts) {
            auto self = weak.lock();
            context.sleep(kPatientRetrySeconds, [self, number]() { (*self)(number + 1); });
            return;
        }
        if (!found) {
            completion(context.desktop->systemWideFocusedElement());
            return;
        }
        // A container (a browser's document, say): its focused descendant usually holds the text.
        ElementRef current = found;
        // Follows the focus chain at most three levels down and stops at the first element that
        // has text.
        for (int level = 0; level < kDescendLevels; ++level) {
            auto child = current->focusedUIElement();
            if (!child.value || !*child.value) break;
            current = *child.value;
            if (current->stringValue()) {
                completion(current);
                return;
            }
        }
        // No descendant had text, so the container itself is reported, not the deepest child
        // reached.
        completion(found);
    };
    (*attempt)(1);
}

std::optional<std::string> FocusedTextField::frontmostWindowTitle(const DeliveryContext& context) {
    if (isClosed(context)) return std::nullopt;
    auto app = eligibleFrontmost(context);
    if (!app) return std::nullopt;
    return context.desktop->focusedWindowTitle(app->processIdentifier);
}

void FocusedTextField::selectedText(const DeliveryContext& context,
                                    std::function<void(std::optional<std::string>)> completion) {
    if (!isClosed(context)) context.desktop->setMessagingTimeout(kMessagingTimeoutSeconds);
    elementPatient(context, [completion](ElementRef element) {
        if (!element) return completion(std::nullopt);
        auto selected = element->selectedText();
        if (!selected) return completion(std::nullopt);
        std::string trimmed = text::trim(*selected);
        // A selection of nothing but whitespace counts as no selection.
        if (trimmed.empty()) return completion(std::nullopt);
        completion(trimmed);
    });
}

// The element itself is examined first, then its ancestors. Running out of parents means false.
bool FocusedTextField::isInsideWebArea(const ElementRef& element) {
    ElementRef current = element;
    for (int examined = 0; examined < kWebAreaSearchDepth; ++examined) {
        if (!current) return false;
        if (current->role() == "AXWebArea") return true;
        current = current->parent();
    }
    // A chain that goes on past 40 elements is taken to be web content; the limit also ends the
    // walk if parents form a loop.
    return true;
}

bool FocusedTextField::isChromiumBased(const fs::path& installFolder) {
    std::error_code ec;
    fs::directory_iterator it(installFolder, ec), end;
    if (ec) return false;
    // For a file that is merely absent, exists() leaves ec clear, so the loop below still runs.
    if (fs::exists(installFolder / "icudtl.dat", ec)) return true;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one unreadable entry from ending the whole loop.
        std::error_code inner;
        if (it->is_directory(inner) && fs::exists(it->path() / "icudtl.dat", inner)) return true;
    }
    return false;
}

void FocusedTextField::enableAccessibilityIfNeeded(const DeliveryContext& context, const ElementRef& application) {
    if (isClosed(context) || !application) return;
    // Any answer other than "unsupported", success or another error, ends the work here. The
    // enhanced attribute is the fallback for applications that do not know the manual one.
    if (application->setManualAccessibility(true) != AXError::kAttributeUnsupported) return;
    auto focused = application->focusedUIElement();
    // A focused element is already visible, so nothing more needs switching on.
    if (focused.value && *focused.value) return;
    auto enhanced = application->enhancedUserInterface();
    if (enhanced.value == true) return;
    auto pid = application->processIdentifier();
    if (!pid) return;
    auto running = context.desktop->runningApplication(*pid);
    if (!running || !running->executablePath) return;
    const std::string folder = running->executablePath->parent_path().string();
    auto& cache = context.memory->chromiumByFolder;
    auto it = cache.find(folder);
    // Looking through the folder touches the disk, and the patient search comes here on each try.
    // Both outcomes are cached, so a folder is examined once for as long as its entry stays.
    if (it == cache.end()) it = cache.emplace(folder, isChromiumBased(folder)).first;
    if (it->second) application->setEnhancedUserInterface(true);
}

// A null element, or one that reports no subrole, gives false.
bool FocusedTextField::isSecure(const ElementRef& element) {
    return element && element->subrole() == std::optional<std::string>(kSecureTextFieldSubrole);
}

}  // namespace orvel::delivery
