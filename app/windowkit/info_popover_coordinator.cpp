/*
 * Turns pointer, click, key and focus events into one shown explanation, and prepares explanation
 * text so that its end does not wrap alone. Hovering runs through two delayed tasks, one to open
 * and one to close, which check the current state again when they fire; a click skips the delays
 * and pins. Every closing path ends in dismiss(), which also removes the input watches that were
 * installed when something was shown. The delayed tasks hold only weak pointers, so the
 * coordinator must be owned by a shared_ptr, as make() ensures.
 */
#include "app/windowkit/info_popover_coordinator.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::windowkit {

std::shared_ptr<InfoPopoverCoordinator> InfoPopoverCoordinator::make(runtime::Executor& main,
                                                                     std::chrono::nanoseconds openDelay,
                                                                     std::chrono::nanoseconds closeDelay,
                                                                     MonitorInstaller installMonitors) {
    return std::shared_ptr<InfoPopoverCoordinator>(
        new InfoPopoverCoordinator(main, openDelay, closeDelay, std::move(installMonitors)));
}

InfoPopoverCoordinator::InfoPopoverCoordinator(runtime::Executor& main, std::chrono::nanoseconds openDelay,
                                               std::chrono::nanoseconds closeDelay, MonitorInstaller installMonitors)
    : main_(main), openDelay_(openDelay), closeDelay_(closeDelay), installMonitors_(std::move(installMonitors)) {}

// Removes the watches directly instead of through dismiss(), so the observer is not called during
// destruction.
InfoPopoverCoordinator::~InfoPopoverCoordinator() {
    openTask_.cancel();
    closeTask_.cancel();
    if (removeMonitors_) removeMonitors_();
}

void InfoPopoverCoordinator::changed() {
    if (observer_) observer_();
}

void InfoPopoverCoordinator::buttonHover(const std::string& id, bool inside) {
    if (inside) {
        pointerOnButton_ = id;
        closeTask_.cancel();
        // A pinned explanation is not replaced by hovering over another button, and one already
        // open needs no second opening.
        if (pinned_ || shown_ == id) return;
        openTask_.cancel();
        std::weak_ptr<InfoPopoverCoordinator> weak = weak_from_this();
        // Another open explanation stays until this task swaps it. With the default delays,
        // leaving A at 0 ms plans a close at 150 ms; reaching B at 50 ms cancels that, and B
        // replaces A at 350 ms.
        openTask_ = main_.postAfter(openDelay_, [weak, id] {
            auto self = weak.lock();
            if (!self || self->pointerOnButton_ != id || self->pinned_) return;
            self->shown_ = id;
            self->pinned_ = false;
            self->installMonitorsIfNeeded();
            self->changed();
        });
        return;
    }
    if (pointerOnButton_ == id) pointerOnButton_.reset();
    openTask_.cancel();
    scheduleCloseIfUnpinned();
}

void InfoPopoverCoordinator::scheduleCloseIfUnpinned() {
    if (!shown_ || pinned_) return;
    closeTask_.cancel();
    std::weak_ptr<InfoPopoverCoordinator> weak = weak_from_this();
    // The delay gives the pointer time to cross from the button into the popover, where
    // popoverHover(true) cancels this task.
    closeTask_ = main_.postAfter(closeDelay_, [weak] {
        auto self = weak.lock();
        if (!self || self->pinned_ || self->pointerOnPopover_) return;
        // The pointer came back onto the open help's own button: it stays.
        if (self->shown_ && self->pointerOnButton_ == self->shown_) return;
        self->dismiss();
    });
}

void InfoPopoverCoordinator::buttonClicked(const std::string& id) {
    openTask_.cancel();
    closeTask_.cancel();
    // Only a click on the button of the pinned explanation closes it. A click on one opened by
    // hovering pins it, and a click on another button moves the pin there.
    if (isPinned(id)) {
        dismiss();
        return;
    }
    shown_ = id;
    pinned_ = true;
    installMonitorsIfNeeded();
    changed();
}

void InfoPopoverCoordinator::popoverHover(bool inside) {
    pointerOnPopover_ = inside;
    if (inside)
        closeTask_.cancel();
    else
        scheduleCloseIfUnpinned();
}

void InfoPopoverCoordinator::dismiss() {
    openTask_.cancel();
    closeTask_.cancel();
    const bool wasShown = shown_.has_value();
    shown_.reset();
    pinned_ = false;
    if (removeMonitors_) {
        // The slot is emptied before the remover runs, so a dismiss() called from inside it cannot
        // run it twice.
        auto remove = std::move(removeMonitors_);
        removeMonitors_ = nullptr;
        remove();
    }
    // Closing with nothing shown stays silent, for example when the application loses the focus
    // with no help open.
    if (wasShown) changed();
}

void InfoPopoverCoordinator::installMonitorsIfNeeded() {
    // removeMonitors_ doubles as the mark that watches are installed, so moving from one
    // explanation to another keeps the same set.
    if (removeMonitors_ || !installMonitors_) return;
    removeMonitors_ = installMonitors_();
}

bool InfoPopoverCoordinator::escapePressed() {
    if (!shown_) return false;
    dismiss();
    return true;
}

void InfoPopoverCoordinator::mousePressed(bool insidePopover, bool onHelpButton) {
    // A press on a help button is left to buttonClicked(). Closing here would clear the pin first,
    // and the click that follows would open the explanation again instead of closing it.
    if (!shown_ || insidePopover || onHelpButton) return;
    dismiss();
}

void InfoPopoverCoordinator::applicationResignedActive() { dismiss(); }

std::string PopoverOrphanGuard::glued(const std::string& text) {
    // Characters are grapheme clusters.
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the splitting independent of the user's language.
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    breaks->setText(unicode);
    std::vector<std::string> characters;
    std::vector<UChar32> firsts;
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        characters.push_back(piece);
        // The first code point stands for the whole cluster in the punctuation and script tests
        // below.
        firsts.push_back(unicode.char32At(start));
    }
    // k ends on the last character that is not punctuation, so a closing full stop does not hide
    // the script of the text.
    std::ptrdiff_t k = static_cast<std::ptrdiff_t>(characters.size()) - 1;
    while (k >= 0 && u_ispunct(firsts[static_cast<std::size_t>(k)])) --k;
    if (k < 4) return text;  // all punctuation, or fewer than five characters up to the last word
    const UChar32 last = firsts[static_cast<std::size_t>(k)];
    if (text::CharacterClass::isKanaOrHanBmpIdeograph(static_cast<char32_t>(last))) {
        std::string out;
        for (std::ptrdiff_t i = 0; i < k - 3; ++i) out += characters[static_cast<std::size_t>(i)];
        // Joins the last four characters up to k and the punctuation after them. With seven
        // characters of which the last is a full stop, k is 5: characters 0 and 1 are copied as
        // they are, and joiners go before 3, 4, 5 and 6. None goes before 2, so the line may still
        // break there.
        for (std::size_t i = static_cast<std::size_t>(k - 3); i < characters.size(); ++i) {
            if (i > static_cast<std::size_t>(k - 3)) out += kWordJoiner;
            out += characters[i];
        }
        return out;
    }
    // A byte search is enough, since in UTF-8 a space byte never occurs inside a longer character.
    // Only the last space changes: in "Hold the key" the words "the" and "key" stay together.
    const auto space = text.rfind(' ');
    if (space == std::string::npos) return text;
    return text.substr(0, space) + kNoBreakSpace + text.substr(space + 1);
}

}  // namespace orvel::windowkit
