#include "app/audio/linux/pulse_connection.h"

#include <optional>
#include <utility>
#include <vector>

namespace orvel::audio {

namespace {

std::string prop(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

PulseSourceInfo copySource(const pa_source_info* info) {
    PulseSourceInfo out;
    out.index = info->index;
    out.name = info->name ? info->name : "";
    out.description = info->description ? info->description : "";
    out.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    out.isHardware = (info->flags & PA_SOURCE_HARDWARE) != 0;
    out.rate = info->sample_spec.rate;
    out.channels = info->sample_spec.channels;
    out.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
    out.formFactor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    out.vendorID = prop(info->proplist, PA_PROP_DEVICE_VENDOR_ID);
    out.productID = prop(info->proplist, PA_PROP_DEVICE_PRODUCT_ID);
    out.productName = prop(info->proplist, PA_PROP_DEVICE_PRODUCT_NAME);
    return out;
}

struct SourceQuery {
    PulseConnection* connection;
    std::vector<PulseSourceInfo> found;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && info) query->found.push_back(copySource(info));
    if (eol != 0) query->connection->signal();
}

struct SinkQuery {
    PulseConnection* connection;
    std::vector<PulseSinkInfo> found;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkQuery*>(userdata);
    if (eol == 0 && info) query->found.push_back({info->index, info->name ? info->name : "", info->mute != 0});
    if (eol != 0) query->connection->signal();
}

// What a lookup of one source or sink by index or name answers: nothing when the request failed or
// found none.
template <typename Info>
std::optional<Info> onlyFound(bool ran, std::vector<Info>& found) {
    if (!ran || found.empty()) return std::nullopt;
    return std::move(found.front());
}

struct ServerQuery {
    PulseConnection* connection;
    std::optional<PulseServerInfo> found;
};

void onServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerQuery*>(userdata);
    if (info) {
        query->found = PulseServerInfo{info->default_source_name ? info->default_source_name : "",
                                       info->default_sink_name ? info->default_sink_name : ""};
    }
    query->connection->signal();
}

struct SuccessQuery {
    PulseConnection* connection;
    bool success = false;
};

void onSuccess(pa_context*, int success, void* userdata) {
    auto* query = static_cast<SuccessQuery*>(userdata);
    query->success = success != 0;
    query->connection->signal();
}

void onContextState(pa_context*, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); }

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::shared() {
    static std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
    return connection;
}

PulseConnection::PulseConnection() {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ && pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

PulseConnection::~PulseConnection() {
    if (!mainloop_) return;
    pa_threaded_mainloop_lock(mainloop_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::signal() {
    if (mainloop_) pa_threaded_mainloop_signal(mainloop_, 0);
}

PulseConnection::Locked::Locked(PulseConnection& connection) : connection_(connection), context_(nullptr) {
    if (!connection_.mainloop_) return;
    pa_threaded_mainloop_lock(connection_.mainloop_);
    context_ = connection_.readyContextLocked();
}

PulseConnection::Locked::~Locked() {
    if (connection_.mainloop_) pa_threaded_mainloop_unlock(connection_.mainloop_);
}

void PulseConnection::Locked::wait() { pa_threaded_mainloop_wait(connection_.mainloop_); }

pa_context* PulseConnection::readyContextLocked() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    // The server went away or was never reached: start over, so a restarted server is found again.
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.orvelapp.orvel");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Orvel", props);
    pa_proplist_free(props);
    if (!context_) return nullptr;
    pa_context_set_state_callback(context_, onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (!subscribers_.empty()) subscribeLocked();
    return context_;
}

void PulseConnection::subscribeLocked() {
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* userdata) {
            const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // A source's volume or port changing is no change of the device list.
            const bool listChanged =
                (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE) ||
                facility == PA_SUBSCRIPTION_EVENT_SERVER;
            if (!listChanged) return;
            for (const auto& [token, subscriber] : static_cast<PulseConnection*>(userdata)->subscribers_) subscriber();
        },
        this);
    pa_operation* op = pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr);
    if (op) pa_operation_unref(op);
}

std::optional<std::uint64_t> PulseConnection::addSubscriber(std::function<void()> onChange) {
    Locked locked(*this);
    if (!locked.context()) return std::nullopt;
    const std::uint64_t token = nextSubscriber_++;
    const bool first = subscribers_.empty();
    subscribers_[token] = std::move(onChange);
    if (first) subscribeLocked();
    return token;
}

bool PulseConnection::removeSubscriber(std::uint64_t token) {
    Locked locked(*this);
    subscribers_.erase(token);
    if (!locked.context()) return false;
    if (subscribers_.empty()) pa_context_set_subscribe_callback(locked.context(), nullptr, nullptr);
    return true;
}

template <typename Start>
bool PulseConnection::runLocked(Start start) {
    Locked locked(*this);
    if (!locked.context()) return false;
    pa_operation* op = start(locked.context());
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) locked.wait();
    pa_operation_unref(op);
    return true;
}

std::optional<std::vector<PulseSourceInfo>> PulseConnection::sources() {
    SourceQuery query{this, {}};
    if (!runLocked([&](pa_context* c) { return pa_context_get_source_info_list(c, onSource, &query); })) {
        return std::nullopt;
    }
    return query.found;
}

std::optional<PulseSourceInfo> PulseConnection::source(std::uint32_t index) {
    SourceQuery query{this, {}};
    const bool ran =
        runLocked([&](pa_context* c) { return pa_context_get_source_info_by_index(c, index, onSource, &query); });
    return onlyFound(ran, query.found);
}

std::optional<PulseSourceInfo> PulseConnection::source(const std::string& name) {
    SourceQuery query{this, {}};
    const bool ran =
        runLocked([&](pa_context* c) { return pa_context_get_source_info_by_name(c, name.c_str(), onSource, &query); });
    return onlyFound(ran, query.found);
}

std::optional<PulseSinkInfo> PulseConnection::sink(std::uint32_t index) {
    SinkQuery query{this, {}};
    const bool ran =
        runLocked([&](pa_context* c) { return pa_context_get_sink_info_by_index(c, index, onSink, &query); });
    return onlyFound(ran, query.found);
}

std::optional<PulseSinkInfo> PulseConnection::sink(const std::string& name) {
    SinkQuery query{this, {}};
    const bool ran =
        runLocked([&](pa_context* c) { return pa_context_get_sink_info_by_name(c, name.c_str(), onSink, &query); });
    return onlyFound(ran, query.found);
}

std::optional<PulseServerInfo> PulseConnection::server() {
    ServerQuery query{this, {}};
    if (!runLocked([&](pa_context* c) { return pa_context_get_server_info(c, onServer, &query); })) return std::nullopt;
    return query.found;
}

bool PulseConnection::setSinkMute(std::uint32_t index, bool mute) {
    SuccessQuery query{this, false};
    if (!runLocked([&](pa_context* c) {
            return pa_context_set_sink_mute_by_index(c, index, mute ? 1 : 0, onSuccess, &query);
        })) {
        return false;
    }
    return query.success;
}

AudioError PulseConnection::lastError(const std::string& what) {
    int code = PA_ERR_CONNECTIONREFUSED;
    if (context_) code = pa_context_errno(context_);
    const char* text = pa_strerror(code);
    return {"PulseAudio", code, what + ": " + (text ? text : "unknown error")};
}

}  // namespace orvel::audio
