// The Personalization tab without its drawing: the interface language with its restart offer, the
// ordered spoken-language list (add, remove, move, drag and drop, each edit stored at once through
// one path), the Chinese script, the learned-word banner switch, and the suggestion drawn from the
// last 30 days of dictation history. Values are read once when the tab is made; nothing is written
// merely because the tab appeared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/preferences/chinese_output_script.h"
#include "app/preferences/shell_language_preference.h"
#include "app/preferences/spoken_language.h"
#include "app/preferences/spoken_language_suggestion.h"
#include "app/runtime/clock.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::settings {

// One dictation's landed text and when it was made.
struct DatedText {
    runtime::WallTime timestamp;
    std::string text;
};

class PersonalizationTab : public std::enable_shared_from_this<PersonalizationTab> {
public:
    static constexpr std::chrono::seconds kSuggestionWindow{2'592'000};  // 30 days

    using Work = std::function<void()>;
    struct Dependencies {
        runtime::SettingsStore* defaults = nullptr;  // the application's own store
        const runtime::SettingsStore* switchDefaults =
            nullptr;                                  // the earlier application's domain (the adapter switch)
        std::vector<std::string> preferredLanguages;  // the system's
        preferences::ShellLanguagePreference launchedWith = preferences::ShellLanguagePreference::system;
        runtime::Executor* main = nullptr;
        // Runs the history read off the main thread.
        std::function<void(Work)> runInBackground;
        // Every history row's landed text with its time; none when the store cannot be read.
        std::function<std::optional<std::vector<DatedText>>()> readHistoryTexts;
        preferences::SpokenLanguageSuggestion::LatinLanguage latinLanguage = &preferences::LatinWordsLanguage::guess;
        // Starts the application anew and quits this one; false when it could not start.
        std::function<bool()> relaunch;
        // The learned-word banner switch: its value when the tab is made, and where a change goes.
        bool learningNotifications = true;
        std::function<void(bool)> storeLearningNotifications;
    };

    static std::shared_ptr<PersonalizationTab> make(Dependencies dependencies);

    preferences::ShellLanguagePreference language() const { return language_; }
    bool relaunchOwed() const { return relaunchOwed_; }
    const std::vector<preferences::SpokenLanguage>& spoken() const { return spoken_; }
    preferences::OutputScript script() const { return script_; }
    const std::optional<preferences::SpokenLanguageSuggestion::Outcome>& suggestion() const { return suggestion_; }
    const std::optional<preferences::SpokenLanguage>& dragging() const { return dragging_; }
    bool learningNotifications() const { return learningNotifications_; }

    // Controls. Each writes its key at once.
    void chooseLanguage(preferences::ShellLanguagePreference choice);
    // False when the new process could not be started; the tab then stays as it is.
    bool restartNow();
    void chooseScript(preferences::OutputScript script);
    void setLearningNotifications(bool on);

    // The one path by which a list edit is stored: normalises, stores (also an unchanged list) and
    // reloads the suggestion.
    void update(const std::vector<preferences::SpokenLanguage>& list);
    void add(preferences::SpokenLanguage language) {
        update(preferences::SpokenLanguagePreference::adding(language, spoken_));
    }
    void remove(preferences::SpokenLanguage language) {
        update(preferences::SpokenLanguagePreference::removing(language, spoken_));
    }
    void moveUp(std::size_t position);
    void moveDown(std::size_t position);

    // Drag and drop: the list reorders live while the drag passes over rows and is stored on the
    // drop. A drag that ends without a drop puts the stored order back.
    // On screen each move of a drag eases in and out over this long.
    static constexpr std::chrono::milliseconds kDragReorderDuration{150};
    void dragBegan(preferences::SpokenLanguage language);
    void dragEntered(preferences::SpokenLanguage target);
    void dropped();
    void dragEnded();

    // Reads the history in the background and sets the suggestion; a result computed for an older
    // list than the latest load's is dropped.
    void loadSuggestion();

    // What the rows show.
    static std::string role(std::size_t position);
    bool showsSameAsInterface(std::size_t position) const;
    bool canAdd() const { return spoken_.size() < preferences::SpokenLanguagePreference::kMaxLanguages; }
    bool canRemove() const { return spoken_.size() >= 2; }
    std::vector<preferences::SpokenLanguage> addable() const;
    bool showsChineseCharacters() const;
    // The restart row's label and button, in the language just chosen (this build's own texts,
    // English, for `system`), so the offer reads in the language the user picked.
    std::string restartLabel() const;
    std::string restartButtonTitle() const;
    std::string effectLine() const;
    std::optional<std::string> suggestionText() const;

    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    explicit PersonalizationTab(Dependencies dependencies);
    void changed();

    Dependencies d_;
    preferences::ShellLanguagePreference language_ = preferences::ShellLanguagePreference::system;
    bool relaunchOwed_ = false;
    std::vector<preferences::SpokenLanguage> spoken_;
    // The order last stored, put back when a drag ends without a drop.
    std::vector<preferences::SpokenLanguage> storedOrder_;
    preferences::OutputScript script_ = preferences::OutputScript::simplified;
    std::optional<preferences::SpokenLanguageSuggestion::Outcome> suggestion_;
    std::optional<preferences::SpokenLanguage> dragging_;
    bool learningNotifications_ = true;
    std::uint64_t latestLoad_ = 0;
    std::function<void()> observer_;
};

// A language's name in the given locale ("German" for `de` in English), its own name when the
// locale has none.
std::string languageDisplayName(preferences::SpokenLanguage language, const std::string& locale);

}  // namespace orvel::settings
