/*
 * Checks how the list of filler words is read from and written to a settings store under the key
 * "FillerWords". Reading falls back to the built-in defaults without storing them, and assigning
 * tells the observers first and stores second. An in-memory store serves the reading rules, and a
 * file store opened twice on one folder shows that an assigned list survives.
 */
#include "app/textcleanup/filler_word_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/runtime/settings_store.h"

namespace orvel::textcleanup {
namespace {

TEST(FillerWordManager, WithoutAStoredListReadsTheDefaultsAndWritesNothing) {
    runtime::InMemorySettingsStore settings;
    FillerWordManager manager(settings);
    EXPECT_EQ(manager.fillerWords(), FillerWordManager::defaultFillerWords());
    EXPECT_EQ(manager.fillerWords().size(), 12u);
    // Reading must not save the defaults; a stored copy would from then on count as the user's own
    // list.
    EXPECT_FALSE(settings.hasStoredValue("FillerWords"));
}

TEST(FillerWordManager, StoredListsAreTakenAsTheyAre) {
    runtime::InMemorySettingsStore settings;
    settings.set("FillerWords", runtime::SettingsValue(runtime::SettingsArray{}));
    EXPECT_TRUE(FillerWordManager(settings).fillerWords().empty());  // empty stays empty

    // Neither the empty string nor the duplicate is filtered out, and the order is kept.
    settings.set("FillerWords", runtime::SettingsValue(runtime::SettingsArray{"äh", "", "äh"}));
    EXPECT_EQ(FillerWordManager(settings).fillerWords(), (std::vector<std::string>{"äh", "", "äh"}));

    // Anything but an array of strings is no list.
    settings.set("FillerWords", runtime::SettingsValue(runtime::SettingsArray{"uh", 3}));
    // One element that is not a string rejects the whole list; "uh" is not rescued from it.
    EXPECT_EQ(FillerWordManager(settings).fillerWords(), FillerWordManager::defaultFillerWords());
    settings.set("FillerWords", runtime::SettingsValue("uh"));
    EXPECT_EQ(FillerWordManager(settings).fillerWords(), FillerWordManager::defaultFillerWords());
}

TEST(FillerWordManager, AssignmentIsAnnouncedStoredAndSeenByTheNextProcess) {
    // The process id keeps test programs running side by side out of each other's folder, and the
    // removal clears what an aborted run with the same id left behind.
    const auto folder = std::filesystem::temp_directory_path() / ("filler-words-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    {
        runtime::FileSettingsStore settings("com.orvelapp.orvel.shell", folder.string());
        FillerWordManager manager(settings);
        std::vector<std::string> announced;
        std::vector<std::string> valueWhileAnnounced;
        // The observer reads the manager while the assignment is under way, which is how the order
        // of announcing and storing becomes visible. It captures locals by reference, so they must
        // live as long as the manager may call it.
        manager.addWillChangeObserver([&](const std::vector<std::string>& next) {
            announced = next;
            valueWhileAnnounced = manager.fillerWords();
        });
        manager.setFillerWords({"äh", "ähm"});
        EXPECT_EQ(announced, (std::vector<std::string>{"äh", "ähm"}));
        EXPECT_EQ(valueWhileAnnounced, FillerWordManager::defaultFillerWords());  // announced before stored
        EXPECT_EQ(manager.fillerWords(), (std::vector<std::string>{"äh", "ähm"}));
    }
    // The first store and its manager are gone by now, so the list can come only from what was
    // written to the folder.
    runtime::FileSettingsStore reopened("com.orvelapp.orvel.shell", folder.string());
    EXPECT_EQ(FillerWordManager(reopened).fillerWords(), (std::vector<std::string>{"äh", "ähm"}));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvel::textcleanup
