/*
 * Reads the visible text of the active window through AT-SPI. The search goes from the desktop to
 * its applications and their top-level children, and stops at the first one in the active state.
 * That window's element tree is then walked with an explicit stack: shownText picks the text of
 * each element and addLines splits it into lines and counts it against the size limit. Objects the
 * library hands out carry a reference, which is given back on each path, as are the strings.
 */
#include "app/screenreading/linux/atspi_window_text.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "app/delivery/linux/atspi_accessibility.h"

namespace orvel::screenreading {

namespace {

// Takes over a string the library allocated: it is copied and then freed. Null gives an empty
// string, and g_free accepts null.
std::string takeString(gchar* value) {
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

bool hasState(AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(node);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

// What one element shows: a text object's content, else the name of a label or heading.
std::string shownText(AtspiAccessible* node, std::size_t room) {
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        const gint count = atspi_text_get_character_count(text, nullptr);
        // A negative count, which the call gives on an error, is treated as 0, and a long text is
        // cut to the room left before it is fetched.
        const gint upTo = static_cast<gint>(std::min<std::size_t>(room, count > 0 ? count : 0));
        std::string content = upTo > 0 ? takeString(atspi_text_get_text(text, 0, upTo, nullptr)) : std::string();
        g_object_unref(text);
        if (!content.empty()) return content;
    }
    // Also reached by an element that has a text interface but no content, so a label of that kind
    // still gives its name.
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_HEADING || role == ATSPI_ROLE_STATIC)
        return takeString(atspi_accessible_get_name(node, nullptr));
    return {};
}

// Keeps the lines that hold more than blanks, with their indentation: "a\n\n b" adds "a" and " b"
// and raises characters by 3. The count is in bytes and leaves out line breaks and dropped lines.
void addLines(const std::string& text, std::vector<std::string>& lines, std::size_t& characters) {
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            lines.push_back(line);
            characters += line.size();
        }
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

}  // namespace

// Gives none when accessibility is unavailable or no window is active. An active window without
// text still gives a result, with its process and names but empty lines.
std::optional<AccessibleWindowText> AtspiWindowText::activeWindow() {
    if (!delivery::AtspiAccessibility::shared()->isAvailable()) return std::nullopt;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    std::optional<AccessibleWindowText> found;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint a = 0; !found && a < apps; ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (!app) continue;
        const guint pid = atspi_accessible_get_process_id(app, nullptr);
        // Never this process: its own bridge answers on the thread that would be waiting here.
        if (pid != static_cast<guint>(::getpid())) {
            const gint frames = atspi_accessible_get_child_count(app, nullptr);
            for (gint f = 0; !found && f < frames; ++f) {
                AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, nullptr);
                if (!frame) continue;
                if (hasState(frame, ATSPI_STATE_ACTIVE)) {
                    AccessibleWindowText read;
                    read.processID = static_cast<std::int32_t>(pid);
                    read.application = takeString(atspi_accessible_get_name(app, nullptr));
                    // One line, as the context form has it (a window that is one label is named by all its text).
                    read.title = takeString(atspi_accessible_get_name(frame, nullptr));
                    // Without a line break find gives npos, and substr then keeps the whole title.
                    read.title = read.title.substr(0, read.title.find('\n'));
                    std::size_t characters = 0, visited = 0;
                    // Depth first, in the order the window shows its parts.
                    std::vector<AtspiAccessible*> pending{static_cast<AtspiAccessible*>(g_object_ref(frame))};
                    while (!pending.empty()) {
                        AtspiAccessible* node = pending.back();
                        pending.pop_back();
                        // Hidden elements count as visited too, and their children are not looked
                        // at. Once a limit is reached, the loop only releases what is still
                        // pending. The test on characters also keeps the subtraction below from
                        // wrapping round.
                        if (visited++ < kMaxElements && characters < kMaxCharacters &&
                            hasState(node, ATSPI_STATE_SHOWING)) {
                            // The window's own text too: a window may be one label or one field.
                            addLines(shownText(node, kMaxCharacters - characters), read.lines, characters);
                            const gint children = atspi_accessible_get_child_count(node, nullptr);
                            // Pushed last to first, because the stack hands back the newest entry:
                            // children 0, 1, 2 go in as 2, 1, 0 and are read as 0, 1, 2.
                            for (gint c = children - 1; c >= 0; --c)
                                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, c, nullptr))
                                    pending.push_back(child);
                        }
                        g_object_unref(node);
                    }
                    found = std::move(read);
                }
                g_object_unref(frame);
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

}  // namespace orvel::screenreading
