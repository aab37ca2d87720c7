/*
 * Sets, reads and restores the desktop's clipboard with D-Bus calls inside the session the
 * keyboard opened. The public methods check available() and then work on one shared State, which
 * holds the current offer, the bus and the signal subscription. Setting an offer stores its bytes
 * in State::own; later pastes come in through onTransfer and run through serve, onWriteDescriptor
 * and onWritable on the main context. Reading another program's copy is a blocking loop, one type
 * at a time. owner() decides which side answers, by weighing the keyboard's latest announcement
 * against the last successful set.
 */
#include "app/delivery/linux/remote_desktop_portal_clipboard.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "app/delivery/linux/internal/clipboard_types.h"
#include "app/delivery/linux/remote_desktop_portal_keyboard.h"
#include "app/runtime/linux/desktop_portal.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

namespace portal = runtime::portal;

constexpr const char* kClipboard = RemoteDesktopPortalKeyboard::kClipboardInterface;
using clipboard_types::kTextForms;
using clipboard_types::wellFormedType;
// How long one type of another program's copy may take to arrive whole.
constexpr auto kReadLimit = std::chrono::seconds(2);

// The X11 selection's own targets, which XWayland may list beside a copy's types: no content.
bool isProtocolType(const std::string& type) {
    static const std::array<std::string_view, 7> protocol = {
        "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
    return std::find(protocol.begin(), protocol.end(), type) != protocol.end();
}

using Offer = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// Shared because a paste may outlast the clipboard object: each Transfer holds a reference, so the
// bus and the log stay until it is answered. serve calls shared_from_this(), so a State has to be
// made with make_shared.
struct RemoteDesktopPortalClipboard::State : std::enable_shared_from_this<State> {
    std::shared_ptr<RemoteDesktopPortalKeyboard> keyboard;
    std::function<void(const std::string&)> log;
    GDBusConnection* bus = nullptr;
    guint transferSubscription = 0;
    // What this process offers, and the announcement count when it set it: it holds the clipboard
    // until a later announcement says another program does.
    Offer own;
    std::uint64_t ownSince = 0;

    // Unsubscribes while the bus reference is still held. The subscription carries a bare `this`,
    // so it must not outlive the State.
    ~State() {
        if (transferSubscription) g_dbus_connection_signal_unsubscribe(bus, transferSubscription);
        if (bus) g_object_unref(bus);
    }

    void note(const std::string& line) const {
        if (log) log("remote desktop portal clipboard: " + line);
    }

    // A signal counts from the portal, about the keyboard's open session only.
    bool fromOurSession(const gchar* sender, const std::string& session) const {
        // The subscription names no sender, so a signal of that name from any peer on the bus
        // reaches onTransfer, and this is where it is sorted out. With no session open the handle
        // is empty and nothing matches.
        return sender && !session.empty() && session == keyboard->sessionHandle() && keyboard->portalOwner() == sender;
    }

    // Say the latest announcement was number 4 when the offer was set, so ownSince is 4. Number 4
    // may still describe the previous owner and is disregarded; number 5 ends the ownership only
    // if it says the session is not the owner.
    bool owner() const {
        if (own.empty()) return false;
        const auto announced = keyboard->clipboardAnnouncement();
        return !announced || announced->number <= ownSince || announced->sessionIsOwner;
    }

    static void onTransfer(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
        auto* self = static_cast<State*>(data);
        // g_variant_get requires the type its format names, so a signal of another shape is
        // dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osu)"))) return;
        const gchar* session = nullptr;
        const gchar* type = nullptr;
        guint32 serial = 0;
        // The `&` forms lend pointers into `parameters`, good only during this callback; serve
        // copies what it keeps.
        g_variant_get(parameters, "(&o&su)", &session, &type, &serial);
        if (!self->fromOurSession(sender, session)) return;
        const auto offered =
            std::find_if(self->own.begin(), self->own.end(), [&](const auto& entry) { return entry.first == type; });
        // A type not on offer is still answered, as a failure, so that the transfer is closed
        // rather than left open.
        if (offered == self->own.end()) return self->writeDone(session, serial, false);
        self->serve(session, serial, offered->second);
    }

    // Needs `keyboard` set, and runs once, from the constructor. Where there is no connection
    // then, `bus` stays null and available() is false for the life of the object.
    void subscribe() {
        bus = keyboard->portalConnection();
        if (!bus) return;
        // The connection is the keyboard's; this reference is the one the destructor gives back.
        g_object_ref(bus);
        transferSubscription =
            g_dbus_connection_signal_subscribe(bus, nullptr, kClipboard, "SelectionTransfer", portal::kPortalPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::onTransfer, this, nullptr);
    }

    // Sent without waiting for or looking at a reply. The serial tells the portal which transfer
    // has ended.
    void writeDone(const std::string& session, guint32 serial, bool success) const {
        g_dbus_connection_call(bus, portal::kPortalName, portal::kPortalPath, kClipboard, "SelectionWriteDone",
                               g_variant_new("(oub)", session.c_str(), serial, success), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, portal::kCallTimeoutMs, nullptr, nullptr, nullptr);
    }

    // One transfer: the descriptor asked for, then the bytes written as it takes them, on the main
    // context (a reader that drains slowly holds nothing else up), then the portal told how it went.
    struct Transfer {
        std::shared_ptr<State> state;
        std::string session;
        guint32 serial = 0;
        // A copy of the offer's bytes, so a new offer set during a slow paste does not change what
        // that paste receives.
        std::string bytes;
        std::size_t written = 0;
        int fd = -1;
    };

    void serve(const std::string& session, guint32 serial, const std::string& bytes) {
        // Owned by the pending call from here: onWriteDescriptor takes it back, whether the call
        // succeeded or failed.
        auto* transfer = new Transfer{shared_from_this(), session, serial, bytes};
        g_dbus_connection_call_with_unix_fd_list(bus, portal::kPortalName, portal::kPortalPath, kClipboard,
                                                 "SelectionWrite", g_variant_new("(ou)", session.c_str(), serial),
                                                 G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, portal::kCallTimeoutMs,
                                                 nullptr, nullptr, &State::onWriteDescriptor, transfer);
    }

    static void onWriteDescriptor(GObject* source, GAsyncResult* result, gpointer data) {
        // Frees the transfer on the early return; only the watch added at the end takes it over.
        std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
        GUnixFDList* descriptors = nullptr;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &descriptors, result, &error);
        if (error) {
            transfer->state->note(std::string("no descriptor to write a paste into: ") + error->message);
            g_error_free(error);
        }
        if (reply) {
            gint32 handle = -1;
            g_variant_get(reply, "(h)", &handle);
            // `handle` is an index into the list, not a descriptor. The list gives out a
            // duplicate, which stays open after the list is released and has to be closed here.
            if (descriptors) transfer->fd = g_unix_fd_list_get(descriptors, handle, nullptr);
            g_variant_unref(reply);
        }
        if (descriptors) g_object_unref(descriptors);
        // Covers a failed call, a reply without descriptors and an index the list does not have.
        if (transfer->fd < 0) {
            transfer->state->writeDone(transfer->session, transfer->serial, false);
            return;
        }
        ::fcntl(transfer->fd, F_SETFL, ::fcntl(transfer->fd, F_GETFL) | O_NONBLOCK);
        // Read before the call below: its arguments have no fixed order of evaluation, and
        // release() could empty the pointer first.
        const int fd = transfer->fd;
        g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), &State::onWritable,
                      transfer.release());
    }

    // Runs each time the descriptor can take more. With 100000 bytes and room for 65536, the first
    // call sets `written` to 65536 and stops at EAGAIN; a later one sends the remaining 34464 from
    // there. An empty text skips the loop and counts as whole.
    static gboolean onWritable(gint fd, GIOCondition, gpointer data) {
        auto* transfer = static_cast<Transfer*>(data);
        while (transfer->written < transfer->bytes.size()) {
            const ssize_t n =
                ::write(fd, transfer->bytes.data() + transfer->written, transfer->bytes.size() - transfer->written);
            if (n > 0) {
                transfer->written += static_cast<std::size_t>(n);
                continue;
            }
            // Full for now or interrupted: the watch stays, and `written` marks where to go on.
            // Other errors end the transfer as a failure.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
            break;
        }
        const bool whole = transfer->written == transfer->bytes.size();
        ::close(fd);
        transfer->state->writeDone(transfer->session, transfer->serial, whole);
        // May drop the last reference to the State and so destroy it; nothing of either may be
        // touched afterwards.
        delete transfer;
        return G_SOURCE_REMOVE;
    }

    // One type of another program's copy, whole; none when refused, unanswered within the limit, or
    // more than `room` bytes. The main context runs meanwhile: the program holding the copy may be
    // this one (an X11 selection it serves from its event loop, shared by the desktop).
    std::optional<std::string> read(const std::string& type, std::size_t room) const {
        const std::string session = keyboard->sessionHandle();
        if (session.empty()) return std::nullopt;
        GUnixFDList* descriptors = nullptr;
        GError* error = nullptr;
        // Blocks under its own time limit; kReadLimit starts only once the descriptor is here.
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, portal::kPortalName, portal::kPortalPath, kClipboard, "SelectionRead",
            g_variant_new("(os)", session.c_str(), type.c_str()), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
            portal::kCallTimeoutMs, nullptr, &descriptors, nullptr, &error);
        if (error) {
            note(std::string("the copy could not be read: ") + error->message);
            g_error_free(error);
        }
        int fd = -1;
        if (reply) {
            gint32 handle = -1;
            g_variant_get(reply, "(h)", &handle);
            if (descriptors) fd = g_unix_fd_list_get(descriptors, handle, nullptr);
            g_variant_unref(reply);
        }
        if (descriptors) g_object_unref(descriptors);
        if (fd < 0) return std::nullopt;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string bytes;
        bool whole = false;
        const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Only the end of the data makes a copy whole. The time limit, an error or too many
            // bytes leave `whole` false, and the part already read is thrown away.
            if (n == 0) {
                whole = true;
                break;
            }
            if (n > 0) {
                // Checked before appending, so `bytes` never grows past `room`. With 60000 bytes
                // held and a room of 65536, a further 10000 ends the read; filling the room
                // exactly is allowed.
                if (bytes.size() + static_cast<std::size_t>(n) > room) break;
                bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (errno != EAGAIN && errno != EINTR) break;
            // Handles what is pending without waiting. Callbacks run here, so a new announcement
            // or a paste may be handled in the middle of a read.
            g_main_context_iteration(nullptr, FALSE);
            // Waits up to 10 ms for data, which keeps the loop from spinning while the main
            // context still gets its turn.
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 10);
        }
        ::close(fd);
        if (!whole) return std::nullopt;
        return bytes;
    }

    // Expects a bus, which the callers check through available(). Only the type names go to the
    // portal now; the bytes stay here until a paste asks for them.
    bool setSelection(Offer offer) {
        const std::string session = keyboard->sessionHandle();
        if (session.empty() || offer.empty()) return false;
        GVariantBuilder types;
        g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& [type, bytes] : offer) g_variant_builder_add(&types, "s", type.c_str());
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, portal::kPortalName, portal::kPortalPath, kClipboard, "SetSelection",
                                        g_variant_new("(oa{sv})", session.c_str(), &options), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, portal::kCallTimeoutMs, nullptr, &error);
        if (error) {
            note(std::string("the clipboard could not be set: ") + error->message);
            g_error_free(error);
        }
        // `own` is untouched on failure, so the earlier offer goes on being served.
        if (!reply) return false;
        g_variant_unref(reply);
        // Served from the moment the portal took it: a paste may ask before the announcement arrives.
        own = std::move(offer);
        const auto announced = keyboard->clipboardAnnouncement();
        // The keyboard numbers announcements from 1, so 0 stands before the first of them.
        ownSince = announced ? announced->number : 0;
        return true;
    }
};

RemoteDesktopPortalClipboard::RemoteDesktopPortalClipboard(std::shared_ptr<RemoteDesktopPortalKeyboard> keyboard,
                                                           std::function<void(const std::string&)> log)
    : state_(std::make_shared<State>()) {
    state_->keyboard = std::move(keyboard);
    state_->log = std::move(log);
    // Last, since it asks the keyboard for its connection.
    state_->subscribe();
}

// Lets go of one reference only; transfers still running keep the State, and its subscription,
// until they finish.
RemoteDesktopPortalClipboard::~RemoteDesktopPortalClipboard() = default;

bool RemoteDesktopPortalClipboard::available() { return state_->bus && state_->keyboard->clipboardEnabled(); }

std::optional<std::string> RemoteDesktopPortalClipboard::readText() {
    if (!available()) return std::nullopt;
    // Answered from memory, without a trip through the portal. owner() is false for an empty
    // offer, so there is a first entry.
    if (state_->owner()) return state_->own.front().second;
    const auto announced = state_->keyboard->clipboardAnnouncement();
    if (!announced) return std::nullopt;
    const auto& types = announced->types;
    // Picks the first announced type found among kTextForms, so the order of the announcement
    // decides, not that of kTextForms.
    const auto text = std::find_first_of(types.begin(), types.end(), kTextForms.begin(), kTextForms.end(),
                                         [](const std::string& a, std::string_view b) { return a == b; });
    if (text == types.end()) return std::nullopt;
    auto bytes = state_->read(*text, kKeptBytesLimit);
    if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

bool RemoteDesktopPortalClipboard::writeText(const std::string& text) {
    if (!available()) return false;
    Offer offer;
    // The same text under each form, so a program can paste whichever of them it asks for.
    for (const auto form : kTextForms) offer.emplace_back(std::string(form), text);
    return state_->setSelection(std::move(offer));
}

std::optional<WaylandClipboard::Copy> RemoteDesktopPortalClipboard::keep() {
    if (!available()) return std::nullopt;
    Offer kept;
    if (state_->owner()) {
        kept = state_->own;
    } else {
        // Not yet told what the clipboard holds in this session: what it holds is not known.
        const auto announced = state_->keyboard->clipboardAnnouncement();
        // `announced` is a copy, so the loop below keeps its list of types even if read() lets a
        // newer announcement in.
        if (!announced) {
            state_->note("no announcement of the clipboard's content in this session");
            return std::nullopt;
        }
        std::size_t room = kKeptBytesLimit;
        for (const auto& type : announced->types) {
            if (isProtocolType(type)) continue;
            // One type that is malformed or unreadable gives up the whole copy: offering the rest
            // again would silently lose part of it.
            if (!wellFormedType(type)) return std::nullopt;
            auto bytes = state_->read(type, room);
            if (!bytes) {
                state_->note("the copy's type " + type + " could not be read whole");
                return std::nullopt;
            }
            // The limit is for all types together: after one of 10 MiB, 6 MiB are left, and a
            // second of 7 MiB makes keep() return none.
            room -= bytes->size();
            kept.emplace_back(type, std::move(*bytes));
        }
    }
    // An empty Copy means the clipboard is known to hold nothing, unlike none, which means its
    // content could not be kept. offerAgain tells them apart by the empty type.
    if (kept.empty()) return Copy{};
    // The first type becomes the Copy's own and the others follow in order; offerAgain joins them
    // again in the same order.
    Copy copy{kept.front().first, std::move(kept.front().second), {}};
    for (std::size_t i = 1; i < kept.size(); ++i) copy.alongside.push_back(std::move(kept[i]));
    return copy;
}

bool RemoteDesktopPortalClipboard::offerAgain(const Copy& copy) {
    // Nothing copied comes back as an empty text: a paste of it inserts nothing.
    if (copy.type.empty()) return writeText(std::string());
    if (!available()) return false;
    Offer offer{{copy.type, copy.bytes}};
    offer.insert(offer.end(), copy.alongside.begin(), copy.alongside.end());
    return state_->setSelection(std::move(offer));
}

}  // namespace orvel::delivery
