/*
 * Builds the delivery context and clipboard hold, and derives from them the paster and the small
 * functions that ask about the application in front. The context made by cursor is what those
 * functions are built from. They capture the desktop or the context by value and query it when
 * called, so an answer follows whichever application is in front at that moment. The re-paste key
 * is also worked out per call, from the session type and then from KWin's or GNOME's own settings.
 */
#include "app/shell/wiring/wire_delivery.h"

#include <filesystem>

#include "app/delivery/delivery_target.h"
#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/dictation/linux/kwin_legacy_x11_keys.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/process_environment.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/interface_text.h"

namespace orvel::shell {

using textcleanup::ChatTrailingPeriod;

DeliveryWiring::Cursor DeliveryWiring::cursor(runtime::Executor& main, const delivery::SystemDesktop& systemDesktop,
                                              std::shared_ptr<delivery::Pasteboard> board,
                                              std::shared_ptr<runtime::SettingsStore> defaults,
                                              delivery::SystemDeliveryOptions desktop,
                                              const runtime::DeliveryLogWriter& log) {
    // Set before the two calls below, since the context and the hold each receive these options.
    // Set any later, both would carry the caller's identifier.
    desktop.sourceID = std::string(runtime::kShellBundleIdentifier);
    Cursor cursor{delivery::SystemDelivery::context(main, systemDesktop, defaults, desktop),
                  delivery::SystemDelivery::hold(main, systemDesktop, std::move(board), defaults, desktop),
                  std::make_shared<delivery::BlindFieldMemo>(), std::make_shared<delivery::UserInputWatch>()};
    // The context and the hold have separate log fields, so each needs its own assignment.
    cursor.context.log = log;
    cursor.hold.log = log;
    // Shares ownership of the settings and looks the key up on each call, so a changed shortcut
    // shows without rebuilding the cursor. Null settings give no key.
    cursor.context.rePasteKey = [defaults]() -> std::optional<std::string> {
        return defaults ? rePasteKey(*defaults) : std::nullopt;
    };
    return cursor;
}

// Answers only for Wayland sessions on KDE or GNOME; other sessions give none. The KDE branch
// returns on its own and never falls through to the GNOME lookup.
std::optional<std::string> DeliveryWiring::rePasteKey(const runtime::SettingsStore& defaults) {
    const auto environment = runtime::currentEnvironment();
    const runtime::DesktopSession session(environment);
    if (!session.wayland()) return std::nullopt;
    if (session.kde()) {
        // KWin hands XWayland the modifier keys where its Legacy X11 App Support allows them: the
        // double tap is heard over native windows as on X11.
        const auto config = runtime::Paths::configHome(environment);
        // With a config home of /home/user/.config the file read is /home/user/.config/kwinrc.
        // With no config home, the default settings file is used.
        const dictation::KwinLegacyX11Keys legacy(
            config ? *config / "kwinrc" : dictation::KwinLegacyX11Keys::defaultSettingsFile(), {},
            dictation::KwinLegacyX11Keys::unsetDefault(session));
        const auto key = dictation::RecordingHotkeySettings::effectivePasteLastKey(defaults);
        // Both conditions are needed: a paste key in effect in the settings, and KWin letting
        // modifier keys through. With Right Shift the result reads "Right Shift twice".
        if (!key || !legacy.modifierKeysHeard()) return std::nullopt;
        // TRANSLATORS: {0} is a modifier key ("Right Shift"), pressed twice in a row.
        return text::fill(text::tx("{0} twice"), {dictation::displayName(*key)});
    }
    if (!session.gnome()) return std::nullopt;
    // GNOME: the custom shortcut the guide wrote beside the recording key's, for this very program
    // (one an older install left runs another).
    std::error_code noLink;
    // On Linux this link names the running executable. The error_code overload turns a failed read
    // into no key instead of an exception.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", noLink);
    if (noLink) return std::nullopt;
    dictation::GnomeCustomShortcutBinding binding(dictation::gsettingsGnomeKeybindings(), program.string());
    auto key = binding.state().rePasteKey;
    // The binding reports a missing key as an empty string; callers of this method test for
    // nullopt.
    if (key.empty()) return std::nullopt;
    return key;
}

std::shared_ptr<delivery::CursorTextPaster> DeliveryWiring::wholeDictationPaster(
    const Cursor& cursor, std::function<void(const std::string&)> recordDelivery) {
    return std::make_shared<delivery::CursorTextPaster>(cursor.context, cursor.hold, std::move(recordDelivery));
}

// Starts from the system environment and replaces four of its hooks; the rest stay as the system
// set them. Three hooks need only the desktop, while the field hook keeps the whole context
// because DeliveryTarget::element takes it.
ChatTrailingPeriod::Environment DeliveryWiring::chatTrailingPeriod(delivery::DeliveryContext context) {
    auto environment = ChatTrailingPeriod::Environment::system();
    auto desktop = context.desktop;
    environment.frontmostApplicationCategory = [desktop]() -> std::optional<std::string> {
        const auto app = desktop->frontmostApplication();
        // Compared by process, so the rule sees no category while one of this application's own
        // windows is in front.
        if (!app || app->processIdentifier == desktop->ownProcessIdentifier()) return std::nullopt;
        return app->applicationCategory();
    };
    environment.mayReadField = [desktop] { return desktop->actsOnDesktop(); };
    environment.isAccessibilityTrusted = [desktop] { return desktop->isAccessibilityTrusted(); };
    environment.focusedField = [context]() -> std::optional<ChatTrailingPeriod::FocusedField> {
        const delivery::ElementRef element = delivery::DeliveryTarget::element(context);
        if (!element) return std::nullopt;
        ChatTrailingPeriod::FocusedField field;
        field.value = element->stringValue();
        // The signs are checked before the casts: a location of -1 would become the largest
        // size_t. With a missing or negative range the field is still returned, with its value and
        // no selection.
        if (const auto range = element->selectedTextRange(); range && range->location >= 0 && range->length >= 0)
            field.selectedRange = ChatTrailingPeriod::Utf16Range{static_cast<std::size_t>(range->location),
                                                                 static_cast<std::size_t>(range->length)};
        return field;
    };
    return environment;
}

std::function<std::string(const std::string&)> DeliveryWiring::prepareForPaste(delivery::DeliveryContext context) {
    // The hooks are built once, when this function is made, but liveTarget runs for each text, so
    // the rule judges the field in focus at paste time.
    return [environment = chatTrailingPeriod(std::move(context))](const std::string& text) {
        return ChatTrailingPeriod::apply(text, ChatTrailingPeriod::liveTarget(environment));
    };
}

std::function<std::optional<std::string>()> DeliveryWiring::frontmostAppName(delivery::DeliveryContext context) {
    auto desktop = context.desktop;
    return [desktop]() -> std::optional<std::string> {
        const auto app = desktop->frontmostApplication();
        // An empty name counts as none. This application's own process is not filtered out here,
        // unlike in the identifier lookup below.
        if (!app || app->localizedName.empty()) return std::nullopt;
        return app->localizedName;
    };
}

std::function<std::optional<std::string>()> DeliveryWiring::frontmostBundleIdentifier(
    delivery::DeliveryContext context) {
    return [desktop = context.desktop]() -> std::optional<std::string> {
        auto app = desktop->frontmostApplication();
        // The process check comes first, so this application's own identifier is never returned.
        if (!app || app->processIdentifier == desktop->ownProcessIdentifier()) return std::nullopt;
        return app->bundleIdentifier;
    };
}

}  // namespace orvel::shell
