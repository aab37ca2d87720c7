#include "app/delivery/linux/remote_desktop_portal_keyboard.h"

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/delivery/linux/remote_desktop_consent.h"
#include "app/delivery/linux/remote_desktop_keys.h"
#include "app/runtime/linux/desktop_portal.h"
#include "app/runtime/random_id.h"

namespace orvel::delivery {

namespace {

namespace portal = runtime::portal;
using portal::kCallTimeoutMs;
using portal::kPortalName;
using portal::kPortalPath;
using portal::kResponseCancelled;

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;

using portal::variantString;
using remote_desktop_keys::KeyEvents;
using remote_desktop_keys::kShiftLeftKey;

}  // namespace

struct RemoteDesktopPortalKeyboard::State final : portal::PortalSession {
    enum class Phase { closed, starting, started, refused };

    explicit State(std::filesystem::path stateFolder)
        : PortalSession(kRemoteDesktop), consent(std::move(stateFolder)) {}
    using PortalSession::bus;
    using PortalSession::owner;
    using PortalSession::sessionHandle;
    using PortalSession::version;

    RemoteDesktopConsent consent;
    std::function<void(const std::string&)> log;
    std::string busAddress;
    std::chrono::milliseconds keysWait{0};
    std::chrono::milliseconds chordPause{0};
    // The desktop asks with a dialog each session: the keys never open one themselves.
    bool onlyWhenAsked = false;
    std::function<bool()> windowIsTerminal;
    std::function<std::vector<KeyboardLayout>()> activeLayouts;
    Phase phase = Phase::closed;
    // A session's virtual keyboard is new until its first keys: GNOME 48 and Plasma 6 drop the
    // modifier of its first chord (Ctrl+V came as a bare v), so one Shift tap goes first.
    bool freshKeyboard = false;
    // The desktop makes the session's keyboard after it answered the start, and says nothing once it
    // has: under load Plasma 6 dropped a whole chord, Shift tap and all, sent 0.6 s after the start.
    // The first keys of a session go out no sooner than `keyboardSettle` after its start; a session
    // opened at launch is long past that when the first dictation comes.
    std::chrono::milliseconds keyboardSettle{1500};
    std::chrono::steady_clock::time_point startedAt;
    // Whether the last paste chord was the first keys of a session opened for it, which the Shift tap
    // does not always save (a session opened at launch has a keyboard made long before).
    bool chordOpenedSession = false;
    // The session's clipboard is asked for before each start, where the portal offers one; whether
    // the desktop granted it is the start's answer.
    bool wantsClipboard = false;
    bool clipboardEnabled = false;
    guint ownerSubscription = 0;
    std::optional<ClipboardAnnouncement> announcement;  // the latest, of the session below
    std::string announcedSession;
    std::uint64_t announcements = 0;
    int attempts = 0;  // sessions asked for, so a time limit knows its own
    std::vector<std::function<void(bool)>> waiting;

    ~State() override {
        if (ownerSubscription) g_dbus_connection_signal_unsubscribe(bus(), ownerSubscription);
    }

    std::shared_ptr<State> shared() { return std::static_pointer_cast<State>(shared_from_this()); }

    void note(const std::string& line) const {
        if (log) log("remote desktop portal: " + line);
    }

    // The desktop allowed typing: kept for the next launch, whether or not the portal gave a token.
    void keepConsent() const {
        if (!consent.keep()) note("could not keep the consent");
    }

    bool connect() { return PortalSession::connect(busAddress); }

    // The portal's owner and remote desktop version; false where it has none.
    bool probe() { return connect() && PortalSession::probe(); }

    void finish(bool started) {
        auto callers = std::move(waiting);
        waiting.clear();
        for (auto& caller : callers) caller(started);
    }

    void fail(const std::string& why, bool refused) {
        note(why);
        phase = refused ? Phase::refused : Phase::closed;
        dropSession();
        finish(false);
    }

    // `limit`: how long keys wait for the session before they count as not sent (0: as long as the
    // asker waits): a portal that never answers must not hold a dictation's text.
    void open(std::function<void(bool)> then, std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
        if (phase == Phase::started) return then(true);
        if (phase == Phase::refused) return then(false);
        waiting.push_back(std::move(then));
        if (phase != Phase::starting) {
            if (!probe()) return fail("not offered on this desktop", false);
            phase = Phase::starting;
            ++attempts;
            createSession(consent.token());
        }
        if (limit.count() <= 0 || phase != Phase::starting) return;
        const int attempt = attempts;
        std::weak_ptr<State> weak = shared();
        auto* check = new std::function<void()>([weak, attempt] {
            const auto self = weak.lock();
            if (self && self->phase == Phase::starting && self->attempts == attempt)
                self->fail("no answer from the portal in time", false);
        });
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            check, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void createSession(const std::string& token) {
        openSession("orvel" + runtime::randomHex(8), {}, [self = shared(), token](std::uint32_t code) {
            if (code != 0) return self->fail("no session (response " + std::to_string(code) + ")", false);
            self->selectKeyboard(token);
        });
    }

    void selectKeyboard(const std::string& token) {
        std::vector<Option> options{{"types", g_variant_new_uint32(kKeyboardDevice)}};
        // Consent kept until the user revokes it, where the portal can keep it.
        if (version() >= 2) {
            options.emplace_back("persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
            if (!token.empty()) options.emplace_back("restore_token", g_variant_new_string(token.c_str()));
        }
        request("SelectDevices", {g_variant_new_object_path(sessionHandle().c_str())}, std::move(options),
                [self = shared(), token](std::uint32_t code, GVariant*) {
                    if (code != 0) {
                        if (code == kResponseCancelled) self->consent.forget();
                        return self->fail("the keyboard was not granted (response " + std::to_string(code) + ")",
                                          code == kResponseCancelled);
                    }
                    self->requestClipboardThenStart(token);
                });
    }

    // Asked in the same session as the keys, before its start: the consent the user gives (or a kept
    // token restores) covers both, so the clipboard asks nothing of its own. A portal without one
    // (GNOME 43, KDE) starts the keys alone.
    void requestClipboardThenStart(const std::string& token) {
        clipboardEnabled = false;
        if (!wantsClipboard || !portal::probe(bus(), kClipboardInterface)) return start(token);
        // Heard before the start: the announcement of what the clipboard holds may come ahead of its answer.
        if (!ownerSubscription)
            ownerSubscription = g_dbus_connection_signal_subscribe(
                bus(), owner().c_str(), kClipboardInterface, "SelectionOwnerChanged", kPortalPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &State::onOwnerChanged, this, nullptr);
        g_dbus_connection_call(
            bus(), kPortalName, kPortalPath, kClipboardInterface, "RequestClipboard",
            g_variant_new("(oa{sv})", sessionHandle().c_str(), nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<std::shared_ptr<State>, std::string>> pending(
                    static_cast<std::pair<std::shared_ptr<State>, std::string>*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (error) {
                    pending->first->note(std::string("the session's clipboard was not asked for: ") + error->message);
                    g_error_free(error);
                }
                if (reply) g_variant_unref(reply);
                pending->first->start(pending->second);
            },
            new std::pair<std::shared_ptr<State>, std::string>(shared(), token));
    }

    void start(const std::string& token) {
        request("Start", {g_variant_new_object_path(sessionHandle().c_str()), g_variant_new_string("")}, {},
                [self = shared(), token](std::uint32_t code, GVariant* results) {
                    std::uint32_t devices = 0;
                    std::string restore;
                    gboolean clipboard = FALSE;
                    if (results) {
                        g_variant_lookup(results, "devices", "u", &devices);
                        g_variant_lookup(results, "clipboard_enabled", "b", &clipboard);
                        GVariant* value = g_variant_lookup_value(results, "restore_token", G_VARIANT_TYPE_STRING);
                        restore = variantString(value);
                        if (value) g_variant_unref(value);
                    }
                    if (code != 0 || !(devices & kKeyboardDevice)) {
                        // A token the portal no longer honours is dropped: the next session asks anew.
                        if (!token.empty()) self->consent.forgetToken();
                        if (code == kResponseCancelled || !token.empty()) self->consent.forget();
                        self->endSession();
                        return self->fail(code == kResponseCancelled
                                              ? "the user refused typing"
                                              : "the keyboard was not granted (response " + std::to_string(code) + ")",
                                          code == kResponseCancelled);
                    }
                    if (!restore.empty()) self->consent.keepToken(restore);
                    self->keepConsent();
                    self->phase = Phase::started;
                    self->freshKeyboard = true;
                    self->startedAt = std::chrono::steady_clock::now();
                    self->clipboardEnabled = clipboard;
                    self->note(std::string("keyboard session started") + (clipboard ? " with its clipboard" : "") +
                               (restore.empty() ? "" : ", consent kept for the next launch"));
                    self->finish(true);
                });
    }

    void sessionClosed() override {
        // Revoked (or ended by the desktop): the next keys open a new session. Where they never open
        // one themselves, typing is no longer allowed until the user asks again.
        note("the session was closed by the desktop");
        if (onlyWhenAsked) consent.forget();
        clipboardEnabled = false;
        if (phase == Phase::started) phase = Phase::closed;
    }

    static void onOwnerChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (!sender || state->owner() != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})")))
            return;
        const gchar* about = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o@a{sv})", &about, &options);
        if (!state->sessionHandle().empty() && state->sessionHandle() == about) {
            ClipboardAnnouncement announced;
            gboolean ours = FALSE;
            g_variant_lookup(options, "session_is_owner", "b", &ours);
            announced.sessionIsOwner = ours;
            // A list of types, which GNOME 48's portal hands over wrapped in a tuple of one.
            if (GVariant* listed = g_variant_lookup_value(options, "mime_types", nullptr)) {
                GVariant* list = g_variant_is_of_type(listed, G_VARIANT_TYPE("(as)"))
                                     ? g_variant_get_child_value(listed, 0)
                                     : g_variant_ref(listed);
                if (g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) {
                    const gchar** types = g_variant_get_strv(list, nullptr);
                    for (const gchar** at = types; at && *at; ++at) announced.types.emplace_back(*at);
                    g_free(types);
                }
                g_variant_unref(list);
                g_variant_unref(listed);
            }
            announced.number = ++state->announcements;
            state->announcement = std::move(announced);
            state->announcedSession = state->sessionHandle();
        }
        g_variant_unref(options);
    }

    void endSession() {
        closeSession();
        clipboardEnabled = false;
    }

    // Each key pressed and released in order, the next sent once the portal took the one before: the
    // portal hands each call to a thread of its own, so events sent together can arrive swapped (a
    // release before its press leaves the key held, repeating). done(true) once every event was taken.
    // `byKeycode`: the events name keys by evdev code, else by key symbol.
    void press(KeyEvents events, bool byKeycode, std::function<void(bool)> done, std::size_t next = 0) {
        // The desktop closed the session between two keys: the rest has no keyboard to go to.
        if (phase != Phase::started || sessionHandle().empty()) return done(false);
        if (next == 0 && freshKeyboard) {
            const auto age =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt);
            if (age < keyboardSettle) {
                const auto rest = keyboardSettle - age;
                note("the session's keyboard is " + std::to_string(age.count()) + " ms old: its first keys wait " +
                     std::to_string(rest.count()) + " ms");
                const std::string session = sessionHandle();
                return later(rest, [self = shared(), session, events = std::move(events), byKeycode,
                                    done = std::move(done)]() mutable {
                    // Another session since: its keyboard is new again.
                    if (self->sessionHandle() != session) return done(false);
                    self->press(std::move(events), byKeycode, std::move(done));
                });
            }
            freshKeyboard = false;
            return press(
                {{kShiftLeftKey, true}, {kShiftLeftKey, false}}, true,
                [self = shared(), events = std::move(events), byKeycode, done = std::move(done)](bool sent) mutable {
                    if (!sent) return done(false);
                    self->press(std::move(events), byKeycode, std::move(done));
                });
        }
        if (next == events.size()) return done(true);
        const auto [key, down] = events[next];
        call(byKeycode ? "NotifyKeyboardKeycode" : "NotifyKeyboardKeysym",
             g_variant_new("(oa{sv}iu)", sessionHandle().c_str(), nullptr, key, down ? 1u : 0u),
             [self = shared(), events = std::move(events), byKeycode, done = std::move(done),
              next](GVariant* reply) mutable {
                 if (!reply) return done(false);
                 if (!byKeycode || next + 1 == events.size() || self->chordPause.count() <= 0)
                     return self->press(std::move(events), byKeycode, std::move(done), next + 1);
                 self->later(self->chordPause,
                             [self, events = std::move(events), done = std::move(done), next]() mutable {
                                 self->press(std::move(events), true, std::move(done), next + 1);
                             });
             });
    }

    // `then` once `wait` has passed, on the default main context.
    static void later(std::chrono::milliseconds wait, std::function<void()> then) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(then)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

RemoteDesktopPortalKeyboard::RemoteDesktopPortalKeyboard(std::filesystem::path stateFolder,
                                                         std::function<void(const std::string&)> log,
                                                         std::string busAddress, std::chrono::milliseconds keysWait)
    : state_(std::make_shared<State>(std::move(stateFolder))) {
    state_->log = std::move(log);
    state_->busAddress = std::move(busAddress);
    state_->keysWait = keysWait;
}

RemoteDesktopPortalKeyboard::~RemoteDesktopPortalKeyboard() { state_->endSession(); }

bool RemoteDesktopPortalKeyboard::available() {
    if (state_->phase == State::Phase::refused) return false;
    if (state_->phase == State::Phase::started || state_->phase == State::Phase::starting) return true;
    if (state_->onlyWhenAsked) return false;
    return state_->probe();
}

void RemoteDesktopPortalKeyboard::openOnlyWhenAsked() { state_->onlyWhenAsked = true; }

std::optional<std::string> RemoteDesktopPortalKeyboard::cannotType(const std::string& text) {
    return remote_desktop_keys::cannotType(text, activeLayouts());
}

std::vector<KeyboardLayout> RemoteDesktopPortalKeyboard::activeLayouts() const {
    return state_->activeLayouts ? state_->activeLayouts() : std::vector<KeyboardLayout>();
}

void RemoteDesktopPortalKeyboard::setActiveLayouts(std::function<std::vector<KeyboardLayout>()> activeLayouts) {
    state_->activeLayouts = std::move(activeLayouts);
}

void RemoteDesktopPortalKeyboard::typeText(const std::string& text, std::function<void(bool sent)> done) {
    const auto keys = remote_desktop_keys::typedKeys(text);
    if (const auto why = cannotType(text); why || !keys) {
        state_->note("not typed: " + why.value_or(std::string()));
        return done(false);
    }
    state_->open(
        [state = state_, keys = *keys, done = std::move(done)](bool started) mutable {
            if (!started) return done(false);
            state->press(std::move(keys), false, std::move(done));
        },
        state_->keysWait);
}

void RemoteDesktopPortalKeyboard::sendPasteChord(std::function<void(bool sent)> done) {
    const bool terminal = state_->windowIsTerminal && state_->windowIsTerminal();
    if (terminal) state_->note("a terminal in front: the paste chord is Ctrl+Shift+V");
    const bool openBefore = state_->phase == State::Phase::started;
    state_->open(
        [state = state_, terminal, openBefore, done = std::move(done)](bool started) mutable {
            if (!started) return done(false);
            state->chordOpenedSession = !openBefore && state->freshKeyboard;
            state->press(remote_desktop_keys::pasteChord(terminal), true, std::move(done));
        },
        state_->keysWait);
}

bool RemoteDesktopPortalKeyboard::pasteChordTaken() { return remote_desktop_keys::pasteChordTaken(activeLayouts()); }

void RemoteDesktopPortalKeyboard::setChordPause(std::chrono::milliseconds pause) { state_->chordPause = pause; }

void RemoteDesktopPortalKeyboard::setKeyboardSettle(std::chrono::milliseconds settle) {
    state_->keyboardSettle = settle;
}

void RemoteDesktopPortalKeyboard::setWindowIsTerminal(std::function<bool()> windowIsTerminal) {
    state_->windowIsTerminal = std::move(windowIsTerminal);
}

bool RemoteDesktopPortalKeyboard::lastChordOpenedSession() const { return state_->chordOpenedSession; }

bool RemoteDesktopPortalKeyboard::sessionStarted() const { return state_->phase == State::Phase::started; }

void RemoteDesktopPortalKeyboard::shareClipboard() { state_->wantsClipboard = true; }

bool RemoteDesktopPortalKeyboard::clipboardEnabled() const {
    return state_->phase == State::Phase::started && state_->clipboardEnabled;
}

GDBusConnection* RemoteDesktopPortalKeyboard::portalConnection() { return state_->connect() ? state_->bus() : nullptr; }

std::string RemoteDesktopPortalKeyboard::portalOwner() {
    state_->probe();
    return state_->owner();
}

std::string RemoteDesktopPortalKeyboard::sessionHandle() const { return state_->sessionHandle(); }

std::optional<RemoteDesktopPortalKeyboard::ClipboardAnnouncement> RemoteDesktopPortalKeyboard::clipboardAnnouncement()
    const {
    if (state_->sessionHandle().empty() || state_->announcedSession != state_->sessionHandle()) return std::nullopt;
    return state_->announcement;
}

bool RemoteDesktopPortalKeyboard::consentKept(const std::filesystem::path& stateFolder) {
    return RemoteDesktopConsent(stateFolder).kept();
}

bool RemoteDesktopPortalKeyboard::consentGiven() const {
    if (state_->phase == State::Phase::started) return true;
    if (state_->phase == State::Phase::refused) return false;
    return state_->consent.kept();
}

void RemoteDesktopPortalKeyboard::reopenKeptConsent() {
    if (!state_->onlyWhenAsked || state_->phase != State::Phase::closed || !state_->consent.kept()) return;
    state_->note("asking again for the typing allowed in an earlier run");
    state_->open([](bool) {});
}

void RemoteDesktopPortalKeyboard::openAtLaunch() {
    if (state_->onlyWhenAsked || state_->phase != State::Phase::closed || !state_->probe()) return;
    state_->note("opening the keyboard session at launch");
    state_->open([](bool) {});
}

bool RemoteDesktopPortalKeyboard::startSessionNow(std::chrono::milliseconds limit) {
    auto answer = std::make_shared<std::optional<bool>>();
    state_->open([answer](bool started) { *answer = started; });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!*answer && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
    return answer->value_or(false);
}

}  // namespace orvel::delivery
