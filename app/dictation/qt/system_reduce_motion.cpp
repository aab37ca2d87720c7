// Reduce Motion on this desktop: GNOME's "enable-animations" turned off. Where the schema is not
// installed the answer is no, as on a desktop that never asked.
#include <gio/gio.h>

#include "app/dictation/qt/recording_pill_window.h"

namespace orvel::dictation {

bool systemReducesMotion() {
    constexpr const char* kSchema = "org.gnome.desktop.interface";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return false;
    const bool known = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!known) return false;
    GSettings* settings = g_settings_new(kSchema);
    const bool animations = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return !animations;
}

}  // namespace orvel::dictation
