// What a screen reader listening on the AT-SPI bus hears of the alerts that show: each by its
// process and name, as Orca speaks an alert wherever the focus is.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace orvel::testsupport {

// What a screen reader listening on the AT-SPI bus hears: each alert that shows, by its process and
// name. Events arrive through GLib's default main context, run while a test asks.
class AlertListener {
public:
    AlertListener() {
        atspi_init();
        listener_ = atspi_event_listener_new(&AlertListener::received, this, nullptr);
        registered_ = atspi_event_listener_register(listener_, kEvent, nullptr);
    }
    ~AlertListener() {
        atspi_event_listener_deregister(listener_, kEvent, nullptr);
        g_object_unref(listener_);
    }
    AlertListener(const AlertListener&) = delete;
    AlertListener& operator=(const AlertListener&) = delete;

    bool registered() const { return registered_; }
    // Whether an alert of `pid` whose name starts with `prefix` has shown.
    bool heard(pid_t pid, const std::string& prefix) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        return std::any_of(alerts_.begin(), alerts_.end(),
                           [&](const auto& alert) { return alert.first == pid && alert.second.rfind(prefix, 0) == 0; });
    }
    // How many alerts of `pid` named exactly `name` have shown.
    long times(pid_t pid, const std::string& name) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        return std::count_if(alerts_.begin(), alerts_.end(),
                             [&](const auto& alert) { return alert.first == pid && alert.second == name; });
    }
    std::string heardSoFar() const {
        std::string all;
        for (const auto& [pid, name] : alerts_) all += std::to_string(pid) + ": " + name + "\n";
        return all;
    }

private:
    static constexpr const char* kEvent = "object:state-changed:showing";

    static void received(AtspiEvent* event, void* self) {
        if (event->source && event->detail1 == 1 &&
            atspi_accessible_get_role(event->source, nullptr) == ATSPI_ROLE_ALERT) {
            gchar* name = atspi_accessible_get_name(event->source, nullptr);
            const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, nullptr));
            static_cast<AlertListener*>(self)->alerts_.emplace_back(pid, name ? name : "");
            g_free(name);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener_ = nullptr;
    bool registered_ = false;
    std::vector<std::pair<pid_t, std::string>> alerts_;
};

}  // namespace orvel::testsupport
