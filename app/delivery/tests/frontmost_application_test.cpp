#include "app/delivery/frontmost_application.h"

#include <gtest/gtest.h>

namespace orvel::delivery {
namespace {

TEST(FrontmostApplicationTest, TerminalsAreKnownByCategoryIdentifierOrProgram) {
    struct Case {
        const char* what;
        FrontmostApplication app;
        bool terminal;
    };
    auto app = [](std::optional<std::string> id, std::vector<std::string> categories,
                  std::optional<std::filesystem::path> program = std::nullopt) {
        FrontmostApplication a;
        a.bundleIdentifier = std::move(id);
        a.categories = std::move(categories);
        a.executablePath = std::move(program);
        return a;
    };
    const Case cases[] = {
        {"desktop category", app("com.example.Shell", {"System", "TerminalEmulator"}), true},
        {"desktop id's last part", app("org.gnome.Terminal", {"GNOME", "GTK"}), true},
        {"WM_CLASS class", app("XTerm", {}), true},
        {"program only", app(std::nullopt, {}, "/usr/bin/alacritty"), true},
        {"a text editor", app("org.gnome.TextEditor", {"Utility", "TextEditor"}, "/usr/bin/gnome-text-editor"), false},
        {"nothing known", app(std::nullopt, {}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.app.isTerminalEmulator(), c.terminal) << c.what;
}

TEST(ApplicationCategory, FirstMappedCategoryWins) {
    EXPECT_EQ(ApplicationCategory::fromDesktopCategories({"Network", "Chat"}), ApplicationCategory::kSocialNetworking);
    EXPECT_EQ(ApplicationCategory::fromDesktopCategories({"Office", "Chat"}), "public.app-category.productivity");
    EXPECT_FALSE(ApplicationCategory::fromDesktopCategories({"Network", "GTK"}));
}

}  // namespace
}  // namespace orvel::delivery
