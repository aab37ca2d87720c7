// Reduce Motion as the desktop says it: GNOME's "enable-animations", read through GSettings (its
// in-memory backend here, so the test neither reads nor changes the real desktop).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

#include "app/homecards/qt/desktop_motion.h"

namespace orvel::homecards {
namespace {

TEST(DesktopMotion, FollowsGnomeAnimationsSwitch) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "the desktop interface schema is not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    EXPECT_FALSE(desktopReducesMotion());  // animations on by default
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_TRUE(desktopReducesMotion());
    EXPECT_TRUE(systemHomeCardMotion().reduceMotion());
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_FALSE(desktopReducesMotion());
    g_object_unref(settings);
}

TEST(DesktopMotion, SlowdownComesFromTheEnvironmentWithinBounds) {
    struct Case {
        const char* value;
        double slowdown;
    };
    for (const auto& c : {Case{"20", 20}, Case{"1.5", 1.5}, Case{"0.1", 1}, Case{"fast", 1}, Case{"5000", 1}}) {
        setenv("ORVEL_SLOWDOWN", c.value, 1);
        EXPECT_EQ(systemHomeCardMotion().slowdown, c.slowdown) << c.value;
    }
    unsetenv("ORVEL_SLOWDOWN");
    EXPECT_EQ(systemHomeCardMotion().slowdown, 1);
}

}  // namespace
}  // namespace orvel::homecards
