/*
 * Reads and edits other applications' user interface over the AT-SPI accessibility bus, answering
 * in the AX role names and UTF-16 text ranges its callers use. A search starts at the desktop,
 * goes through its applications, and wraps the object it settles on in an element that holds its
 * own reference and asks the bus afresh at each query. AT-SPI counts text in characters, so each
 * range is converted against the field's current text on the way in and on the way out. Lookups
 * first make sure the library is initialised. The session's accessibility switch is a separate
 * path over plain D-Bus, with one process-wide cache behind it.
 */
#include "app/delivery/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

// Bounds for one whole tree walk, not for one branch: the visit counter is shared by all the
// recursion, and the root is at depth 0. A node's visit costs several bus calls, so an unbounded
// walk of a large tree could hold the caller for a long time.
constexpr int kSearchNodeLimit = 4000;
constexpr int kSearchDepthLimit = 64;

// Owns the GError a GLib call may set and frees it on scope exit. GLib wants the error pointer to
// be null when a call begins, so a holder serves one call, or a later one only if the earlier did
// not fail; this is why the loops below declare a new one in each pass.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    bool failed() const { return error != nullptr; }
};

// Takes ownership of a GLib string and frees it once copied, so the caller must not touch the
// pointer again. Null becomes nullopt and "" stays an empty string: callers depend on the
// difference between no answer and an empty field.
std::optional<std::string> takeString(gchar* s) {
    if (!s) return std::nullopt;
    std::string out(s);
    g_free(s);
    return out;
}

bool fromQt(AtspiAccessible* acc) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_toolkit_name(acc, &error);
    if (error) g_error_free(error);
    const bool qt = name && g_ascii_strncasecmp(name, "qt", 2) == 0;
    g_free(name);
    return qt;
}

// The whole text of a text object. GTK 4's entry answers the usual "to the end" (-1) with nothing,
// which made a field holding text read as empty and an insert at its caret land at its start: where
// an object answers that with nothing, the text is asked up to its character count. Not Qt's: a Qt
// field holding an input method's composition stalls the bus for seconds on the count.
std::optional<std::string> wholeText(AtspiAccessible* acc, AtspiText* text, GError** error) {
    auto value = takeString(atspi_text_get_text(text, 0, -1, error));
    // The order of the tests matters: the toolkit is asked last, so that extra bus call is made
    // only for a text that came back empty. A non-empty answer returns at once, and past this
    // point the caller's error is still null and can be handed to the second read.
    if (*error || !value || !value->empty() || fromQt(acc)) return value;
    GError* countError = nullptr;
    const int count = atspi_text_get_character_count(text, &countError);
    // A failed count is not passed on through the caller's error: the first read did succeed, so
    // the field is reported as empty and not as unreadable.
    if (countError) {
        g_error_free(countError);
        return value;
    }
    if (count <= 0) return value;
    return takeString(atspi_text_get_text(text, 0, count, error));
}

// Fetches the whole state set anew on each call and drops it again. An object whose set cannot be
// had counts as lacking the state, so callers treat it as neither focused, active nor showing.
bool hasState(AtspiAccessible* acc, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(acc);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

// Browsers answer a search for the focused element in one call (their trees are too large to walk).
AtspiAccessible* collectionFocusedDescendant(AtspiAccessible* root) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection) return nullptr;
    GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(states, focused);
    AtspiStateSet* set = atspi_state_set_new(states);
    g_array_free(states, TRUE);
    // Only the state set restricts the match. The attribute, role and interface criteria are null
    // with MATCH_NONE, so they exclude nothing.
    AtspiMatchRule* rule =
        atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                             ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GErrorHolder err;
    // Asks for one match at most. Should that one be the root itself, it is turned down below and
    // the result is null, after which the caller falls back to walking the tree.
    GArray* matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, err.out());
    AtspiAccessible* found = nullptr;
    if (matches) {
        // The array holds a reference to each match and g_array_free does not release them, so
        // each is dropped here. The one kept gets a reference of its own first, which passes to
        // the caller.
        for (guint i = 0; i < matches->len; ++i) {
            AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
            if (!found && match != root) found = static_cast<AtspiAccessible*>(g_object_ref(match));
            g_object_unref(match);
        }
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(set);
    g_object_unref(collection);
    return found;
}

// The first descendant (not the node itself) with the focused state, preferring active windows.
AtspiAccessible* findFocusedDescendant(AtspiAccessible* root) {
    // The single call goes first. Null from it can mean no collection interface, a failed call or
    // no match, and the walk below is tried in each of these cases.
    if (AtspiAccessible* found = collectionFocusedDescendant(root)) return found;
    int visited = 0;
    std::function<AtspiAccessible*(AtspiAccessible*, int, bool)> walk = [&](AtspiAccessible* node, int depth,
                                                                            bool isRoot) -> AtspiAccessible* {
        // Counts the node before testing it, so the 4000th visit is still examined and the 4001st
        // returns null. From then on every pending visit returns at once and the recursion unwinds
        // without further searching.
        if (++visited > kSearchNodeLimit || depth > kSearchDepthLimit) return nullptr;
        // The root's own focus is not tested: callers want something inside it. The node is only
        // borrowed from the parent's list of children, so a hit takes a new reference before that
        // list is released.
        if (!isRoot && hasState(node, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(node));
        // Lists and tables that manage their own descendants can hold millions of rows.
        if (!isRoot && hasState(node, ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
        GErrorHolder err;
        const int count = atspi_accessible_get_child_count(node, err.out());
        if (err.failed() || count <= 0) return nullptr;
        std::vector<AtspiAccessible*> children;
        for (int i = 0; i < count; ++i) {
            GErrorHolder childErr;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, childErr.out());
            if (child) children.push_back(child);
        }
        // Active windows first; hidden subtrees hold no focus a user could type into.
        std::stable_partition(children.begin(), children.end(),
                              [](AtspiAccessible* c) { return hasState(c, ATSPI_STATE_ACTIVE); });
        // Depth first, and the first hit wins. Children of the root are entered whatever their
        // state, deeper ones only when showing or focused. Once something is found the test stops
        // at `!found`, so the remaining children cost no more bus calls.
        AtspiAccessible* found = nullptr;
        for (AtspiAccessible* child : children) {
            if (!found && (isRoot || hasState(child, ATSPI_STATE_SHOWING) || hasState(child, ATSPI_STATE_FOCUSED)))
                found = walk(child, depth + 1, false);
        }
        // Releases the children whether or not the search succeeded. The found object survives
        // through the reference taken at the hit, even when it is one of these children.
        for (AtspiAccessible* child : children) g_object_unref(child);
        return found;
    };
    return walk(root, 0, true);
}

// The session's accessibility switch (org.a11y.Status.IsEnabled), one for the process; below.
bool setToolkitSwitch();
std::optional<bool> readToolkitSwitch();

// One accessible object seen through the AccessibilityElement interface. Nothing read from the bus
// is stored, so two calls in a row can see different states of the same field. Text ranges at this
// interface are in UTF-16 units; AT-SPI offsets are converted inside the methods.
class AtspiElement final : public AccessibilityElement {
public:
    // Takes a reference of its own and leaves the caller's alone, so it suits a borrowed pointer.
    // For a pointer whose reference the caller wants to give away, use adopt.
    AtspiElement(AtspiAccessible* acc, bool isApplication)
        : acc_(static_cast<AtspiAccessible*>(g_object_ref(acc))), isApplication_(isApplication) {}
    ~AtspiElement() override { g_object_unref(acc_); }

    // Consumes the caller's reference: the constructor adds one and the unref removes the
    // caller's, so a count of 1 goes to 2 and back to 1, now held by the element. The caller must
    // not unref afterwards. Null gives a null element.
    static ElementRef adopt(AtspiAccessible* acc, bool isApplication = false) {
        if (!acc) return nullptr;
        auto e = std::make_shared<AtspiElement>(acc, isApplication);
        g_object_unref(acc);
        return e;
    }

    std::optional<std::int32_t> processIdentifier() const override {
        GErrorHolder err;
        const guint pid = atspi_accessible_get_process_id(acc_, err.out());
        // A process id of 0 is treated as unknown, the same as a failed call, so it can never be
        // taken for a real process.
        if (err.failed() || pid == 0) return std::nullopt;
        return static_cast<std::int32_t>(pid);
    }

    std::optional<std::string> role() const override {
        GErrorHolder err;
        const AtspiRole r = atspi_accessible_get_role(acc_, err.out());
        if (err.failed()) return std::nullopt;
        return axRoleForAtspiRole(static_cast<int>(r));
    }

    std::optional<std::string> subrole() const override {
        GErrorHolder err;
        const AtspiRole r = atspi_accessible_get_role(acc_, err.out());
        if (err.failed()) return std::nullopt;
        // Qt's password line edit, GTK's password entry and a browser's password input all say so by role.
        if (r == ATSPI_ROLE_PASSWORD_TEXT) return std::string(kSecureTextFieldSubrole);
        return std::nullopt;
    }

    std::optional<std::string> stringValue() const override {
        AtspiText* text = atspi_accessible_get_text_iface(acc_);
        if (!text) return std::nullopt;
        GErrorHolder err;
        // An error discards whatever text came with it, so callers that turn offsets into
        // positions do not compute them from a partial value.
        auto value = wholeText(acc_, text, err.out());
        g_object_unref(text);
        if (err.failed()) return std::nullopt;
        return value;
    }

    std::optional<TextRange> selectedTextRange() const override {
        AtspiText* text = atspi_accessible_get_text_iface(acc_);
        if (!text) return std::nullopt;
        std::optional<TextRange> out;
        GErrorHolder textErr;
        auto value = wholeText(acc_, text, textErr.out());
        // Without the text no offset can be converted, so an unreadable value means no range at
        // all, even where the caret could have been read.
        if (value) {
            GErrorHolder err;
            const int n = atspi_text_get_n_selections(text, err.out());
            if (!err.failed() && n > 0) {
                GErrorHolder selErr;
                AtspiRange* range = atspi_text_get_selection(text, 0, selErr.out());
                if (range && !selErr.failed()) {
                    // The two ends may come in either order, so the smaller is taken as the start
                    // and the length cannot go negative. With "a😀b" and characters 1 to 2
                    // selected, the UTF-16 ends are 1 and 3, giving location 1 and length 2.
                    const auto start = AtspiOffsets::toUtf16(*value, std::min(range->start_offset, range->end_offset));
                    const auto end = AtspiOffsets::toUtf16(*value, std::max(range->start_offset, range->end_offset));
                    out = TextRange{start, end - start};
                }
                if (range) g_free(range);
            }
            // No selection, or one that could not be read, falls back to the caret as a range of
            // length 0. A negative caret offset is no position and leaves the result empty.
            if (!out) {
                GErrorHolder caretErr;
                const int caret = atspi_text_get_caret_offset(text, caretErr.out());
                if (!caretErr.failed() && caret >= 0) out = TextRange{AtspiOffsets::toUtf16(*value, caret), 0};
            }
        }
        g_object_unref(text);
        return out;
    }

    std::optional<std::string> selectedText() const override {
        const auto value = stringValue();
        const auto range = selectedTextRange();
        if (!value || !range) return std::nullopt;
        const auto u16 = text::toU16(*value);
        // The text and the range come from separate bus calls and the field may change in between,
        // so both ends are clamped; substr throws when its start is past the end. With 5 units,
        // location 4 and length 3, one unit is returned.
        const auto from = std::min<std::size_t>(range->location, u16.size());
        const auto length = std::min<std::size_t>(range->length, u16.size() - from);
        return text::fromU16(u16.substr(from, length));
    }

    std::optional<std::vector<std::string>> attributeNames() const override {
        std::vector<std::string> names = {"AXRole", "AXParent", "AXTitle", "AXPosition", "AXSize"};
        // The text attributes are listed only for an object that has the text interface. The
        // interface pointer is a reference, fetched just to test for it and released at once.
        if (AtspiText* text = atspi_accessible_get_text_iface(acc_)) {
            names.insert(names.end(), {"AXValue", "AXSelectedTextRange", "AXSelectedText"});
            g_object_unref(text);
        }
        return names;
    }

    // Needs both the editable-text interface and the editable state, so a field that has the
    // interface but is currently read-only answers false. A missing interface is a definite false,
    // not an unknown.
    std::optional<bool> isValueSettable() const override {
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(acc_);
        if (!editable) return false;
        g_object_unref(editable);
        return hasState(acc_, ATSPI_STATE_EDITABLE);
    }

    std::optional<ScreenFrame> frame() const override {
        AtspiComponent* component = atspi_accessible_get_component_iface(acc_);
        if (!component) return std::nullopt;
        GErrorHolder err;
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, err.out());
        // The extents are already copied into `rect`, so the component can go before the result is
        // checked. The rectangle is freed on both paths below.
        g_object_unref(component);
        if (!rect || err.failed()) {
            if (rect) g_free(rect);
            return std::nullopt;
        }
        ScreenFrame f{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
                      static_cast<double>(rect->height)};
        g_free(rect);
        return f;
    }

    std::optional<std::string> title() const override {
        GErrorHolder err;
        auto name = takeString(atspi_accessible_get_name(acc_, err.out()));
        if (err.failed()) return std::nullopt;
        return name;
    }

    // Looks below this element only: if the element itself has the focus and nothing inside it
    // does, the answer is kNoValue.
    AXResult<ElementRef> focusedUIElement() const override {
        if (AtspiAccessible* found = findFocusedDescendant(acc_)) return {adopt(found), AXError::kSuccess};
        return {std::nullopt, AXError::kNoValue};
    }

    ElementRef parent() const override {
        GErrorHolder err;
        AtspiAccessible* p = atspi_accessible_get_parent(acc_, err.out());
        if (err.failed()) {
            if (p) g_object_unref(p);
            return nullptr;
        }
        return adopt(p);
    }

    // Bus name plus object path, which together name an object on the accessibility bus, so two
    // elements wrapping the same object give equal keys. It reads fields the object already
    // carries and makes no bus call.
    std::string identityKey() const override {
        AtspiObject* object = ATSPI_OBJECT(acc_);
        const char* bus = object->app && object->app->bus_name ? object->app->bus_name : "?";
        return std::string(bus) + (object->path ? object->path : "");
    }

    int setManualAccessibility(bool) override {
        // The switch belongs to the whole session, not to one object, so only elements made for an
        // application offer it.
        if (!isApplication_) return AXError::kAttributeUnsupported;
        return setToolkitSwitch() ? AXError::kSuccess : AXError::kFailure;
    }

    AXResult<bool> enhancedUserInterface() const override {
        if (!isApplication_) return {std::nullopt, AXError::kAttributeUnsupported};
        auto on = readToolkitSwitch();
        if (!on) return {std::nullopt, AXError::kFailure};
        return {*on, AXError::kSuccess};
    }

    int setEnhancedUserInterface(bool on) override { return setManualAccessibility(on); }

    AXResult<ElementRef> focusedWindow() const override {
        GErrorHolder err;
        const int count = atspi_accessible_get_child_count(acc_, err.out());
        if (err.failed()) return {std::nullopt, AXError::kCannotComplete};
        for (int i = 0; i < count; ++i) {
            GErrorHolder childErr;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(acc_, i, childErr.out());
            if (!child) continue;
            // The first active child wins, and its reference goes to the element through adopt.
            // The others are released as the loop passes them.
            if (hasState(child, ATSPI_STATE_ACTIVE)) return {adopt(child), AXError::kSuccess};
            g_object_unref(child);
        }
        return {std::nullopt, AXError::kNoValue};
    }

    bool setSelectedTextRange(const TextRange& range) override {
        AtspiText* text = atspi_accessible_get_text_iface(acc_);
        if (!text) return false;
        bool ok = false;
        if (auto value = stringValue()) {
            const int start = static_cast<int>(AtspiOffsets::toCharacters(*value, range.location));
            const int end = static_cast<int>(AtspiOffsets::toCharacters(*value, range.location + range.length));
            GErrorHolder err;
            // Compared after conversion to characters, so a range that covers no whole character
            // also ends up as a caret move. An existing selection is changed in place; with none
            // there is nothing to change, so one is added.
            if (start == end) {
                ok = atspi_text_set_caret_offset(text, start, err.out());
            } else {
                GErrorHolder nErr;
                const int n = atspi_text_get_n_selections(text, nErr.out());
                ok = n > 0 ? atspi_text_set_selection(text, 0, start, end, err.out())
                           : atspi_text_add_selection(text, start, end, err.out());
            }
            ok = ok && !err.failed();
        }
        g_object_unref(text);
        return ok;
    }

    bool setStringValue(const std::string& value) override {
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(acc_);
        if (!editable) return false;
        GErrorHolder err;
        const bool ok = atspi_editable_text_set_text_contents(editable, value.c_str(), err.out());
        g_object_unref(editable);
        return ok && !err.failed();
    }

    bool isSelectedTextSettable() const override { return isValueSettable() == true; }

    // Replaces the selection, or inserts at the caret when it is empty, by a delete followed by an
    // insert. For "hello" with location 1 and length 3 replaced by "й": characters 1 to 4 go,
    // leaving "ho", then the insert at 1 gives "hйo" and the caret is put at 2.
    bool setSelectedText(const std::string& replacement) override {
        const auto value = stringValue();
        const auto range = selectedTextRange();
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(acc_);
        if (!editable || !value || !range) {
            if (editable) g_object_unref(editable);
            return false;
        }
        // Both offsets are worked out from the text as it was before the delete. `start` stays
        // valid for the insert, since only characters after it are removed.
        const int start = static_cast<int>(AtspiOffsets::toCharacters(*value, range->location));
        const int end = static_cast<int>(AtspiOffsets::toCharacters(*value, range->location + range->length));
        // The length of the inserted text: GTK reads it as bytes, Qt cuts the text to that many
        // UTF-16 units.
        std::optional<std::string> toolkit;
        GErrorHolder appErr;
        if (AtspiAccessible* app = atspi_accessible_get_application(acc_, appErr.out())) {
            GErrorHolder toolkitErr;  // asked of the application object: only it answers
            toolkit = takeString(atspi_accessible_get_toolkit_name(app, toolkitErr.out()));
            g_object_unref(app);
        }
        const bool qt = toolkit && text::toLower(*toolkit).rfind("qt", 0) == 0;
        // For "й" this is 1 under Qt and 2 elsewhere, as the letter is one UTF-16 unit but two
        // bytes in UTF-8. An unreadable toolkit name falls to the byte count.
        const int length = static_cast<int>(qt ? text::utf16Length(replacement) : replacement.size());
        GErrorHolder delErr, insErr;
        // An empty range skips the delete and counts as done. If a delete is needed and fails, the
        // insert is not tried, so the new text never lands beside the old.
        bool ok = start == end || atspi_editable_text_delete_text(editable, start, end, delErr.out());
        ok = ok && !delErr.failed() &&
             atspi_editable_text_insert_text(editable, start, replacement.c_str(), length, insErr.out()) &&
             !insErr.failed();
        g_object_unref(editable);
        // GTK 4's entry leaves its caret before what was inserted (its text view and Qt move it): the
        // next insert, and the user's next key, would land before this one. The caller reads it back.
        if (ok) {
            if (AtspiText* text = atspi_accessible_get_text_iface(acc_)) {
                GErrorHolder caretErr;
                // The caret moves by characters, a third measure beside the bytes and UTF-16 units
                // above: "😀" advances it by 1, though it is 4 bytes and 2 units. A failure here
                // does not change the result.
                atspi_text_set_caret_offset(text, start + static_cast<int>(text::toU32(replacement).size()),
                                            caretErr.out());
                g_object_unref(text);
            }
        }
        return ok;
    }

private:
    // Holds one reference for the element's lifetime, released in the destructor.
    AtspiAccessible* acc_;
    // Set by whoever creates the element, not derived from the object's role. It decides whether
    // the accessibility switch is offered.
    bool isApplication_;
};

}  // namespace

// Goes from characters to a byte position in the UTF-8 text and from there to UTF-16 units. Zero
// and negative offsets give 0.
std::int64_t AtspiOffsets::toUtf16(const std::string& value, std::int64_t characterOffset) {
    if (characterOffset <= 0) return 0;
    const std::size_t byte = text::byteOffsetOfCodePoint(value, static_cast<std::size_t>(characterOffset));
    return static_cast<std::int64_t>(text::utf16OffsetOfByte(value, byte));
}

// Counts the whole characters that fit in the given UTF-16 units. In "a😀b", offset 3 gives 2;
// offset 2 falls inside the emoji's surrogate pair and gives 1, rounding down to its start. An
// offset past the end gives the number of characters in the text.
std::int64_t AtspiOffsets::toCharacters(const std::string& value, std::int64_t utf16Offset) {
    if (utf16Offset <= 0) return 0;
    std::int64_t units = 0;
    std::int64_t characters = 0;
    for (char32_t c : text::toU32(value)) {
        const std::int64_t width = c >= 0x10000 ? 2 : 1;
        if (units + width > utf16Offset) break;
        units += width;
        ++characters;
    }
    return characters;
}

// Many AT-SPI roles fold into one AX role, so the mapping cannot be reversed. A password field
// comes out as a plain AXTextField here and is told apart only by its subrole. A role not listed
// gives "AXUnknown", not an error.
std::string axRoleForAtspiRole(int atspiRole) {
    switch (static_cast<AtspiRole>(atspiRole)) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON: return "AXTextField";
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_EDITBAR:
        case ATSPI_ROLE_TERMINAL: return "AXTextArea";
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_FRAME: return "AXWebArea";
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_FORM: return "AXGroup";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG: return "AXWindow";
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_VIEWPORT: return "AXScrollArea";
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return "AXList";
        case ATSPI_ROLE_TABLE: return "AXTable";
        case ATSPI_ROLE_TREE:
        case ATSPI_ROLE_TREE_TABLE: return "AXOutline";
        case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
        case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_PUSH_BUTTON_MENU: return "AXButton";
        case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
        case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON: return "AXImage";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION: return "AXStaticText";
        case ATSPI_ROLE_TABLE_ROW:
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_TREE_ITEM: return "AXRow";
        case ATSPI_ROLE_TABLE_CELL: return "AXCell";
        case ATSPI_ROLE_APPLICATION: return "AXApplication";
        case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
        case ATSPI_ROLE_MENU_ITEM: return "AXMenuItem";
        case ATSPI_ROLE_MENU: return "AXMenu";
        case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
        default: return "AXUnknown";
    }
}

std::shared_ptr<AtspiAccessibility> AtspiAccessibility::shared() {
    static std::shared_ptr<AtspiAccessibility> instance(new AtspiAccessibility());
    return instance;
}

bool AtspiAccessibility::isAvailable() {
    if (!initialized_) {
        // Marked before the attempt, so a failed start is remembered and not retried for the life
        // of this object. atspi_init returns 0 on success and 1 when it was already initialised;
        // both mean the library is usable.
        initialized_ = true;
        const int rc = atspi_init();
        available_ = rc == 0 || rc == 1;
    }
    return available_;
}

void AtspiAccessibility::setTimeout(double seconds) {
    if (!isAvailable()) return;
    // The library takes milliseconds, so 0.25 seconds becomes 250. The -1 turns off the separate
    // allowance for applications that are still starting, and the same timeout applies to them.
    atspi_set_timeout(static_cast<gint>(seconds * 1000), -1);
}

namespace {

// Asks `pick` about each application on the accessibility desktop, in order, until it answers an
// element. `pick` only borrows the application: it takes its own reference to keep one.
ElementRef firstFromApplications(const std::function<ElementRef(AtspiAccessible* app)>& pick) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    ElementRef out;
    GErrorHolder err;
    const int count = atspi_accessible_get_child_count(desktop, err.out());
    // Stops at the first element `pick` returns, so later applications are not asked at all. Each
    // application's reference is dropped right after its turn, also when it was picked.
    for (int i = 0; !out && i < count; ++i) {
        GErrorHolder childErr;
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, childErr.out());
        if (!app) continue;
        out = pick(app);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return out;
}

}  // namespace

ElementRef AtspiAccessibility::applicationElement(std::int32_t pid) {
    if (!isAvailable()) return nullptr;
    // An application whose process id cannot be read is passed over. The element is built directly
    // and not through adopt, because `app` is only borrowed here and its reference is released by
    // the loop.
    return firstFromApplications([pid](AtspiAccessible* app) -> ElementRef {
        GErrorHolder pidErr;
        const guint appPid = atspi_accessible_get_process_id(app, pidErr.out());
        if (pidErr.failed() || static_cast<std::int32_t>(appPid) != pid) return nullptr;
        return std::make_shared<AtspiElement>(app, true);
    });
}

ElementRef AtspiAccessibility::focusedElementAnywhere() {
    if (!isAvailable()) return nullptr;
    return firstFromApplications([](AtspiAccessible* app) -> ElementRef {
        auto element = std::make_shared<AtspiElement>(app, true);
        // Never ask this process itself: its own accessibility bridge answers on the thread that
        // is waiting here, so the call could only time out.
        if (element->processIdentifier() == static_cast<std::int32_t>(::getpid())) return nullptr;
        // The active window only qualifies the application; the search then starts from the
        // application itself, which tries active windows first. An application with an active
        // window but no focused element yields nothing, and the next one is asked.
        auto window = element->focusedWindow();
        if (window.value && *window.value) {
            auto focused = element->focusedUIElement();
            if (focused.value) return *focused.value;
        }
        return nullptr;
    });
}

// Unlike the search above, this one is rooted at the active frame, so focus in another window of
// the same application is never returned. If an active frame holds no focused element, the loop
// goes on to the next frame and then to the next application.
ElementRef AtspiAccessibility::focusedElementOfActiveFrame() {
    if (!isAvailable()) return nullptr;
    return firstFromApplications([](AtspiAccessible* app) -> ElementRef {
        GErrorHolder pidErr;
        // Never this process itself (see above).
        if (atspi_accessible_get_process_id(app, pidErr.out()) == static_cast<guint>(::getpid())) return nullptr;
        GErrorHolder err;
        const int count = atspi_accessible_get_child_count(app, err.out());
        ElementRef out;
        for (int i = 0; !out && i < count; ++i) {
            GErrorHolder childErr;
            AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, i, childErr.out());
            if (!frame) continue;
            if (hasState(frame, ATSPI_STATE_ACTIVE)) {
                if (AtspiAccessible* found = findFocusedDescendant(frame)) out = AtspiElement::adopt(found);
            }
            g_object_unref(frame);
        }
        return out;
    });
}

ElementRef AtspiAccessibility::activeFrame() {
    if (!isAvailable()) return nullptr;
    return firstFromApplications([](AtspiAccessible* app) -> ElementRef {
        GErrorHolder pidErr;
        // Never this process itself (see above).
        if (atspi_accessible_get_process_id(app, pidErr.out()) == static_cast<guint>(::getpid())) return nullptr;
        GErrorHolder err;
        const int count = atspi_accessible_get_child_count(app, err.out());
        for (int i = 0; i < count; ++i) {
            GErrorHolder childErr;
            AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, i, childErr.out());
            if (!frame) continue;
            // Returns without an unref because adopt takes over the frame's reference. What has
            // the focus inside the frame plays no part.
            if (hasState(frame, ATSPI_STATE_ACTIVE)) return AtspiElement::adopt(frame);
            g_object_unref(frame);
        }
        return nullptr;
    });
}

namespace {

// Gives the caller a reference to the shared session bus connection, to be released with
// g_object_unref, or null when the bus cannot be reached.
GDBusConnection* a11yStatusBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return bus;
}

// A proxy of the a11y bus's status object: GDBus fills its property cache once and keeps it
// current from the PropertiesChanged signal, delivered on the main context the toolkit's loop runs.
// One for the process, like the accessibility connection itself.
struct SwitchCache {
    GDBusProxy* proxy = nullptr;
    std::atomic<int> ownAnswer{-1};  // what our own Set achieved, until the bus says otherwise
};

// Built on first use, which makes a blocking call to create the proxy; later calls return the same
// object. If the proxy cannot be created it stays null for good, and reads then go to the bus each
// time.
SwitchCache& switchCache() {
    static SwitchCache* cache = [] {
        auto* made = new SwitchCache;  // kept to the end of the process: the signal handler points at it
        GError* error = nullptr;
        made->proxy =
            g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_GET_INVALIDATED_PROPERTIES, nullptr,
                                          "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", nullptr, &error);
        if (error) g_error_free(error);
        if (made->proxy) {
            // Any property change on the status object clears our own answer, not just a change of
            // IsEnabled. After that the proxy's cached value decides, so a switch turned off by
            // someone else is noticed.
            g_signal_connect(made->proxy, "g-properties-changed",
                             G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, gpointer data) {
                                 static_cast<SwitchCache*>(data)->ownAnswer = -1;
                             }),
                             made);
        }
        return made;
    }();
    return *cache;
}

// Asks the bus directly and blocks for up to 2000 ms. Nullopt means the switch could not be read,
// which callers must keep apart from a plain false.
std::optional<bool> readSwitchFromBus() {
    GDBusConnection* bus = a11yStatusBus();
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    std::optional<bool> out;
    if (reply) {
        GVariant* inner = nullptr;
        // The property arrives as a variant inside the reply tuple. Its type is checked before it
        // is read, since the "(v)" signature allows a value of any type inside.
        g_variant_get(reply, "(v)", &inner);
        if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(inner);
        if (inner) g_variant_unref(inner);
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
    return out;
}

// Writes TRUE and waits up to 2000 ms for the reply. The Set call returns no value, so any reply
// at all means success and a null one means failure.
bool setToolkitSwitch() {
    GDBusConnection* bus = a11yStatusBus();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                    g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    const bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
    // Known now, whether or not the bus's change signal has reached the cache yet.
    if (ok) switchCache().ownAnswer = 1;
    return ok;
}

// Tries the cheapest source first: our own recent Set, then the proxy's cached property, then a
// blocking call. Our own answer must come before the cache: right after a successful Set the cache
// may still say false, while ownAnswer is 1 and the result is true. Once the change signal resets
// it to -1, the cache answers.
std::optional<bool> readToolkitSwitch() {
    auto& cache = switchCache();
    if (cache.ownAnswer >= 0) return cache.ownAnswer == 1;
    if (cache.proxy) {
        if (GVariant* value = g_dbus_proxy_get_cached_property(cache.proxy, "IsEnabled")) {
            std::optional<bool> out;
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
            g_variant_unref(value);
            if (out) return out;
        }
    }
    return readSwitchFromBus();
}

}  // namespace

bool AtspiAccessibility::enableToolkitAccessibility() { return setToolkitSwitch(); }

std::optional<bool> AtspiAccessibility::toolkitAccessibilityEnabled() { return readToolkitSwitch(); }

}  // namespace orvel::delivery
