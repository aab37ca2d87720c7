/*
 * Turns libpulse's asynchronous requests into calls that block for a bounded time, and keeps one
 * connection usable across server stops and restarts. A query takes the loop's lock, gets a ready
 * context, starts an operation and sleeps until a callback on the loop's thread has filled a
 * struct on the caller's stack and signalled. State callbacks, the background probe and the retry
 * timer share the same fields under that lock, so functions ending in Locked must be entered with
 * it held. Queries belong on threads other than the loop's, which cannot answer a wait made on
 * itself.
 */
#include "app/audio/linux/pulse_connection.h"
#include "app/runtime/process_identity.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace orvel::audio {

namespace {

std::string prop(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// Copies the strings, because libpulse's info struct is valid only while its callback runs and the
// answer is read after that.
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

// Lives on the stack of the thread that runs the query; runLocked does not return before the
// operation has ended or been cancelled, so the callback's pointer stays valid.
struct SourceQuery {
    PulseConnection* connection;
    std::vector<PulseSourceInfo> found;
};

// Called once per source with eol 0, then once more with eol positive at the end of the list or
// negative on failure. Two sources therefore give three calls, and only the third wakes the
// waiting thread.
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

void onContextState(pa_context* context, void* userdata) {
    static_cast<PulseConnection*>(userdata)->contextStateChanged(context);
}

void onProbe(pa_context*, const pa_server_info* info, void* userdata) {
    static_cast<PulseConnection*>(userdata)->probeAnswered(info != nullptr);
}

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<PulseConnection*>(userdata)->signal();
}

void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    api->time_free(event);
    static_cast<PulseConnection*>(userdata)->retryDue();
}

// A server that went away is looked for again while someone follows the device list: soon (a
// restart takes a moment), then less often the longer it stays away, so an idle machine without one
// is not woken twice a second.
constexpr pa_usec_t kFirstRetry = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestRetry = 8 * PA_USEC_PER_SEC;

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::shared() {
    static std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
    return connection;
}

PulseConnection::PulseConnection(std::string server)
    : server_(std::move(server)), logger_(runtime::kSharedSubsystem, "PulseConnection") {
    mainloop_ = pa_threaded_mainloop_new();
    // Without a running loop thread nothing could answer a wait, so mainloop_ goes back to null;
    // Locked then yields a null context and queries answer nothing.
    if (mainloop_ && pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

PulseConnection::~PulseConnection() {
    if (!mainloop_) return;
    pa_threaded_mainloop_lock(mainloop_);
    if (retry_) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(retry_);
        retry_ = nullptr;
    }
    dropContextLocked();
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock is released
    // first.
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::signal() {
    if (mainloop_) pa_threaded_mainloop_signal(mainloop_, 0);
}

// The deadline is fixed before the lock is taken, so getting the lock, connecting and waiting for
// answers all draw on one budget: with 1000 ms, a connection that takes 300 leaves 700 for the
// query.
PulseConnection::Locked::Locked(PulseConnection& connection, std::chrono::milliseconds answerTime)
    : connection_(connection), deadline_(std::chrono::steady_clock::now() + answerTime), context_(nullptr) {
    if (!connection_.mainloop_) return;
    pa_threaded_mainloop_lock(connection_.mainloop_);
    context_ = connection_.readyContextLocked(deadline_);
}

PulseConnection::Locked::~Locked() {
    if (connection_.mainloop_) pa_threaded_mainloop_unlock(connection_.mainloop_);
}

bool PulseConnection::Locked::wait() {
    if (connection_.waitLocked(deadline_)) return true;
    connection_.markUnansweredLocked();
    return false;
}

bool PulseConnection::waitLocked(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // Returning before the timer is made keeps a spent deadline from becoming a negative delay,
    // which pa_usec_t, being unsigned, would turn into a huge one.
    if (left.count() <= 0 || !context_) return false;
    // The loop wakes this wait at the deadline if nothing else does first.
    pa_time_event* wake = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(left.count()), onDeadline, this);
    // The wait releases the lock while it sleeps and takes it again on waking, so context_,
    // unanswered_ and the subscribers may have changed by the next line.
    pa_threaded_mainloop_wait(mainloop_);
    if (wake) pa_threaded_mainloop_get_api(mainloop_)->time_free(wake);
    // True means only that time is left, not that the awaited event came, so callers loop over it.
    // An answer that lands after the deadline counts as late.
    return std::chrono::steady_clock::now() < deadline;
}

bool PulseConnection::connectLocked() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, runtime::kDesktopEntryName);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Orvel", props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, onContextState, this);
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
        dropContextLocked();
        return false;
    }
    return true;
}

void PulseConnection::dropContextLocked() {
    if (probe_) {
        pa_operation_cancel(probe_);
        pa_operation_unref(probe_);
        probe_ = nullptr;
    }
    unanswered_ = false;
    subscribed_ = false;
    if (!context_) return;
    // Disconnecting changes the state at once; with the callback still set, contextStateChanged
    // would take this deliberate drop for a lost server and schedule a retry.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// Reuses a good context, replaces a failed one, and waits for a new one to become ready. Null
// covers a failure, a timeout and a server already marked unanswered.
pa_context* PulseConnection::readyContextLocked(std::chrono::steady_clock::time_point deadline) {
    if (context_) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (unanswered_ && PA_CONTEXT_IS_GOOD(state)) return nullptr;  // still waiting for it in the background
        if (!PA_CONTEXT_IS_GOOD(state)) dropContextLocked();
    }
    // The server went away or was never reached: start over, so a restarted server is found again.
    if (!context_ && !connectLocked()) {
        if (!subscribers_.empty()) scheduleRetryLocked();
        return nullptr;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            dropContextLocked();
            return nullptr;
        }
        if (!waitLocked(deadline)) {
            markUnansweredLocked();
            return nullptr;
        }
    }
    // Covers a subscriber added while a ready server was not answering: addSubscriber could not
    // subscribe then, so the first query that gets through does.
    ensureSubscribedLocked();
    return context_;
}

void PulseConnection::markUnansweredLocked() {
    if (unanswered_ || !context_) return;
    unanswered_ = true;
    logger_.error("the sound server did not answer within " + std::to_string(kAnswerTime.count()) +
                  " ms; its queries fail until it answers again");
    // A ready connection is asked once more in the background; one still connecting tells by itself.
    if (pa_context_get_state(context_) == PA_CONTEXT_READY)
        probe_ = pa_context_get_server_info(context_, onProbe, this);
}

// While the server stays silent, each failed probe starts the next, so one probe is outstanding at
// a time; the first real answer clears the mark and lets queries through.
void PulseConnection::probeAnswered(bool answered) {
    if (probe_) {
        pa_operation_unref(probe_);
        probe_ = nullptr;
    }
    if (!answered) {
        // libpulse gives up on a request after its own time-out: the server has not answered yet.
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
            probe_ = pa_context_get_server_info(context_, onProbe, this);
        }
        return;
    }
    unanswered_ = false;
    logger_.notice("the sound server answers again");
    notifySubscribersLocked();
}

void PulseConnection::contextStateChanged(pa_context* context) {
    signal();
    if (context != context_) return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        if (unanswered_) logger_.notice("the sound server answers again");
        unanswered_ = false;
        retryInterval_ = kFirstRetry;
        ensureSubscribedLocked();
        // A server reached anew may list other devices than the one before it.
        notifySubscribersLocked();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // The failed context itself stays in context_ until retryDue or the next query drops it;
        // only the probe, which can no longer be answered, is let go here.
        if (probe_) {
            pa_operation_unref(probe_);
            probe_ = nullptr;
        }
        unanswered_ = false;
        if (!subscribers_.empty()) {
            logger_.notice("the sound server went away; looking for it again");
            scheduleRetryLocked();
        }
    }
}

// Each scheduling uses the current interval and then doubles it up to the limit: 500 ms, 1 s, 2 s,
// 4 s, 8 s, and 8 s from then on.
void PulseConnection::scheduleRetryLocked() {
    if (retry_) return;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), retryInterval_);
    retryInterval_ = std::min(retryInterval_ * 2, kLongestRetry);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    retry_ = api->time_new(api, &when, onRetry, this);
}

void PulseConnection::retryDue() {
    // onRetry has freed the event; a stale pointer would block later scheduling and be freed again
    // by the destructor.
    retry_ = nullptr;
    if (subscribers_.empty()) return;  // the next query connects
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return;
    dropContextLocked();
    if (!connectLocked()) scheduleRetryLocked();
}

void PulseConnection::ensureSubscribedLocked() {
    if (subscribed_ || subscribers_.empty() || !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    subscribed_ = true;
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* userdata) {
            // One event value packs the object kind and the change kind in separate bits. A new
            // source passes the test below, a source's volume change does not, and a changed
            // default source arrives as a server event and passes.
            const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // A source's volume or port changing is no change of the device list.
            const bool listChanged =
                (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE) ||
                facility == PA_SUBSCRIPTION_EVENT_SERVER;
            if (listChanged) static_cast<PulseConnection*>(userdata)->notifySubscribersLocked();
        },
        this);
    pa_operation* op = pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr);
    if (op) pa_operation_unref(op);
}

void PulseConnection::notifySubscribersLocked() {
    // Runs with the lock held while walking the map, so a callback must not remove a subscriber or
    // run a query; such work has to go to another thread.
    for (const auto& [token, subscriber] : subscribers_) subscriber();
}

// Gives a token even when no server is reached, since the retry timer keeps looking for one. The
// entry goes in after Locked has tried to connect, so a ready notice during that attempt does not
// reach the new subscriber.
std::optional<std::uint64_t> PulseConnection::addSubscriber(std::function<void()> onChange) {
    Locked locked(*this);
    const std::uint64_t token = nextSubscriber_++;
    subscribers_[token] = std::move(onChange);
    if (locked.context()) {
        ensureSubscribedLocked();
    } else if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        scheduleRetryLocked();  // no server now: it is looked for until it comes
    }
    return token;
}

bool PulseConnection::removeSubscriber(std::uint64_t token) {
    if (!mainloop_) return false;
    // Takes the plain lock rather than Locked, so removal neither connects nor waits for an
    // answer. Notifications run under the same lock, so once this returns to another thread the
    // callback is not running and will not run again.
    pa_threaded_mainloop_lock(mainloop_);
    const bool removed = subscribers_.erase(token) > 0;
    if (subscribers_.empty() && context_ && subscribed_) {
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        subscribed_ = false;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return removed;
}

template <typename Start>
bool PulseConnection::runLocked(Start start) {
    Locked locked(*this);
    if (!locked.context()) return false;
    pa_operation* op = start(locked.context());
    if (!op) return false;
    // The loop's signal is shared, so a wake-up may belong to another query; the operation's own
    // state decides.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!locked.wait()) {
            // Cancelled, its callback never runs: the query's answer on this stack is not written.
            pa_operation_cancel(op);
            pa_operation_unref(op);
            return false;
        }
    }
    // A connection lost during the wait cancels the operation, which ends the loop without an
    // answer; that must not pass for success.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

// An empty list comes from a request that completed without naming a source; no value means the
// request did not complete.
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

// Takes no lock itself but reads shared state, so the loop's lock must be held. The timeout mark
// is tested first, because a context that is merely silent need not have recorded an error of its
// own.
AudioError PulseConnection::lastError(const std::string& what) {
    int code = PA_ERR_CONNECTIONREFUSED;
    if (unanswered_) {
        code = PA_ERR_TIMEOUT;
    } else if (context_) {
        code = pa_context_errno(context_);
    }
    const char* text = pa_strerror(code);
    return {"PulseAudio", code, what + ": " + (text ? text : "unknown error")};
}

}  // namespace orvel::audio
