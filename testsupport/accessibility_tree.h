// The accessible elements of one process as the AT-SPI bus shows them: found by the start of their
// names, with their place on screen, so desktop tests read and click what a user sees.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel::testsupport {

// An accessible element of one process, found by its name, with its place on screen.
struct Element {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
    bool onScreen() const { return width > 0 && height > 0; }
    std::string role;         // "push button", "combo box", "list item" ...
    std::string text;         // what a text field holds (filled by focused())
    std::string description;  // what a screen reader reads after the name (filled by focused())
    bool enabled = true;      // "enabled" among its states (a greyed-out control has not)
    bool checked = false;     // "checked" among its states
};

class AccessibilityTree {
public:
    // Every element of the process whose name starts with `prefix`.
    std::vector<Element> find(pid_t pid, const std::string& prefix) {
        // Joined at first use, inside the test desktop only (a skipped test touches no bus).
        static const bool joined = (atspi_init(), true);
        (void)joined;
        std::vector<Element> found;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) walk(app, prefix, found, 0);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }
    std::optional<Element> first(pid_t pid, const std::string& prefix) {
        auto all = find(pid, prefix);
        for (const auto& element : all)
            if (element.width > 0 && element.height > 0) return element;
        return std::nullopt;
    }

    // The first element on screen named exactly `name`.
    std::optional<Element> named(pid_t pid, const std::string& name) {
        for (const auto& element : find(pid, name))
            if (element.name == name && element.onScreen()) return element;
        return std::nullopt;
    }

    // The first element on screen named exactly `name` in that role ("dialog").
    std::optional<Element> named(pid_t pid, const std::string& name, const std::string& role) {
        for (const auto& element : find(pid, name))
            if (element.name == name && element.role == role && element.onScreen()) return element;
        return std::nullopt;
    }

    // Runs the named accessibility action ("Move Up") of the first element named exactly `name`;
    // false when there is no such element or action.
    bool act(pid_t pid, const std::string& name, const std::string& action) {
        bool done = false;
        visit(pid, [&](AtspiAccessible* node, const std::string& text) {
            if (done || text != name) return;
            AtspiAction* actions = atspi_accessible_get_action_iface(node);
            if (!actions) return;
            const int count = atspi_action_get_n_actions(actions, nullptr);
            for (int i = 0; i < count && !done; ++i) {
                gchar* actionName = atspi_action_get_action_name(actions, i, nullptr);
                if (actionName && action == actionName) done = atspi_action_do_action(actions, i, nullptr);
                g_free(actionName);
            }
            g_object_unref(actions);
        });
        return done;
    }

    // Gives the keyboard focus to the first showing element named exactly `name` in `role` ("push
    // button"), for an element that offers no action (GNOME Shell's dialog buttons): a key then
    // presses it. False when there is none or it took no focus.
    bool focus(pid_t pid, const std::string& name, const std::string& role) {
        bool done = false;
        visit(pid, [&](AtspiAccessible* node, const std::string& text) {
            if (done || text != name) return;
            gchar* roleName = atspi_accessible_get_role_name(node, nullptr);
            const bool wanted = roleName && role == roleName;
            g_free(roleName);
            if (!wanted) return;
            AtspiStateSet* states = atspi_accessible_get_state_set(node);
            const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            if (states) g_object_unref(states);
            if (!showing) return;
            if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
                done = atspi_component_grab_focus(component, nullptr);
                g_object_unref(component);
            }
        });
        return done;
    }

    // An element with the names of the elements its LABELLED_BY relation points at (its labels, as
    // a screen reader announces them before its value).
    struct Labelled {
        Element element;
        std::vector<std::string> labels;
    };
    // Every element on screen of the process whose role is `role` ("combo box"), with its labels.
    std::vector<Labelled> labelled(pid_t pid, const std::string& role) {
        std::vector<Labelled> found;
        visit(pid, [&](AtspiAccessible* node, const std::string& text) {
            gchar* roleName = atspi_accessible_get_role_name(node, nullptr);
            const bool wanted = roleName && role == roleName;
            g_free(roleName);
            if (!wanted) return;
            Labelled entry;
            entry.element.name = text;
            entry.element.role = role;
            readExtents(node, entry.element);
            if (!entry.element.onScreen()) return;
            if (GArray* relations = atspi_accessible_get_relation_set(node, nullptr)) {
                for (guint i = 0; i < relations->len; ++i) {
                    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
                    if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY)
                        for (int t = 0; t < atspi_relation_get_n_targets(relation); ++t)
                            if (AtspiAccessible* target = atspi_relation_get_target(relation, t)) {
                                gchar* name = atspi_accessible_get_name(target, nullptr);
                                entry.labels.push_back(name ? name : "");
                                g_free(name);
                                g_object_unref(target);
                            }
                    g_object_unref(relation);
                }
                g_array_free(relations, TRUE);
            }
            found.push_back(std::move(entry));
        });
        return found;
    }

    // The element of the process that holds the keyboard focus, with the text it holds when it is a
    // field; none while no window of the process is active. An item view counts as one element:
    // its cells (a file list's rows) are many, and a test asks for the field it types into.
    std::optional<Element> focused(pid_t pid) {
        static const bool joined = (atspi_init(), true);
        (void)joined;
        std::optional<Element> found;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps && !found; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) found = focusedUnder(app, 0);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

private:
    std::optional<Element> focusedUnder(AtspiAccessible* node, int depth) {
        if (depth > 40) return std::nullopt;
        gchar* roleName = atspi_accessible_get_role_name(node, nullptr);
        const std::string role = roleName ? roleName : "";
        g_free(roleName);
        bool isFocused = false;
        if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
            isFocused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            g_object_unref(states);
        }
        if (isFocused) {
            Element element;
            element.role = role;
            if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
                element.name = name;
                g_free(name);
            }
            if (gchar* description = atspi_accessible_get_description(node, nullptr)) {
                element.description = description;
                g_free(description);
            }
            if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
                const int length = atspi_text_get_character_count(text, nullptr);
                if (gchar* content = atspi_text_get_text(text, 0, length, nullptr)) {
                    element.text = content;
                    g_free(content);
                }
                g_object_unref(text);
            }
            readExtents(node, element);
            return element;
        }
        if (role == "list" || role == "table" || role == "tree table" || role == "tree") return std::nullopt;
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child) continue;
            auto found = focusedUnder(child, depth + 1);
            g_object_unref(child);
            if (found) return found;
        }
        return std::nullopt;
    }

    // The element's place on screen, left empty when it has none.
    static void readExtents(AtspiAccessible* node, Element& element) {
        AtspiComponent* component = atspi_accessible_get_component_iface(node);
        if (!component) return;
        if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            element.x = rect->x;
            element.y = rect->y;
            element.width = rect->width;
            element.height = rect->height;
            g_free(rect);
        }
        g_object_unref(component);
    }

    void visit(pid_t pid, const std::function<void(AtspiAccessible*, const std::string&)>& each) {
        static const bool joined = (atspi_init(), true);
        (void)joined;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) visitNode(app, each, 0);
            g_object_unref(app);
        }
        g_object_unref(desktop);
    }
    void visitNode(AtspiAccessible* node, const std::function<void(AtspiAccessible*, const std::string&)>& each,
                   int depth) {
        if (depth > 40) return;
        if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
            const std::string text = name;
            g_free(name);
            each(node, text);
        }
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child) continue;
            visitNode(child, each, depth + 1);
            g_object_unref(child);
        }
    }

    void walk(AtspiAccessible* node, const std::string& prefix, std::vector<Element>& found, int depth) {
        if (depth > 40) return;
        if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
            const std::string text = name;
            g_free(name);
            if (text.rfind(prefix, 0) == 0) {
                Element element;
                element.name = text;
                if (gchar* role = atspi_accessible_get_role_name(node, nullptr)) {
                    element.role = role;
                    g_free(role);
                }
                readExtents(node, element);
                if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
                    element.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
                    element.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
                    g_object_unref(states);
                }
                found.push_back(element);
            }
        }
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child) continue;
            walk(child, prefix, found, depth + 1);
            g_object_unref(child);
        }
    }
};

// A row of Home's list ("Title: state") as it reads out, empty while not shown.
inline std::string homeRow(AccessibilityTree& tree, pid_t pid, const std::string& title) {
    const auto row = tree.first(pid, title + ": ");
    return row ? row->name : std::string();
}

}  // namespace orvel::testsupport
