#include "app/homecards/qt/desktop_motion.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace orvel::homecards {

bool desktopReducesMotion() {
    // Looked up first: GSettings aborts the process for a schema that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool reduce = false;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        // A fresh object each time: the answer follows the desktop without a main loop of GLib's.
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        reduce = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return reduce;
}

HomeCardMotion systemHomeCardMotion() {
    HomeCardMotion motion;
    motion.reduceMotion = &desktopReducesMotion;
    if (const char* factor = std::getenv("ORVEL_SLOWDOWN")) {
        char* end = nullptr;
        const double value = std::strtod(factor, &end);
        if (end != factor && value >= 1 && value <= 1000) motion.slowdown = value;
    }
    return motion;
}

}  // namespace orvel::homecards
