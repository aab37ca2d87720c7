/*
 * Keeps working copies of the language, script and notification settings for a tab to draw, and
 * passes each edit on to its store or callback. The store fills the language and script copies at
 * construction and again after a language choice. List edits meet in one function that normalizes,
 * stores and then posts a suggestion load, while a drag changes only the working list until it is
 * dropped. The load does its reading through an injected runner and posts the result back to the
 * main executor, where a load number decides whether it still counts.
 */
#include "app/settings/tabs/personalization_tab.h"

#include <algorithm>

#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

using namespace preferences;

namespace {

// Gives the zero-based position, so the second entry yields 1; a language that is not in the list,
// or an empty list, yields nullopt.
std::optional<std::size_t> indexOf(const std::vector<SpokenLanguage>& list, SpokenLanguage language) {
    const auto found = std::find(list.begin(), list.end(), language);
    if (found == list.end()) return std::nullopt;
    return static_cast<std::size_t>(found - list.begin());
}

}  // namespace

std::string languageDisplayName(SpokenLanguage language, const std::string& locale) {
    return SpokenLanguages::displayName(language, locale);
}

// The tab has to be owned by a shared_ptr, because its posted work holds it through
// weak_from_this. The constructor is private, which rules out std::make_shared here.
std::shared_ptr<PersonalizationTab> PersonalizationTab::make(Dependencies dependencies) {
    return std::shared_ptr<PersonalizationTab>(new PersonalizationTab(std::move(dependencies)));
}

// Requires a non-null defaults store. A restart is owed from the start when the stored language
// differs from the one this process was launched with.
PersonalizationTab::PersonalizationTab(Dependencies dependencies) : d_(std::move(dependencies)) {
    runtime::SettingsStore& defaults = *d_.defaults;
    language_ = InterfaceLanguageChoice::stored(defaults);
    relaunchOwed_ = language_ != d_.launchedWith;
    spoken_ = SpokenLanguagePreference::current(defaults, std::nullopt, d_.preferredLanguages);
    storedOrder_ = spoken_;
    script_ = ChineseScriptPreference::current(defaults, d_.preferredLanguages);
    learningNotifications_ = d_.learningNotifications;
}

void PersonalizationTab::changed() {
    if (observer_) observer_();
}

void PersonalizationTab::chooseLanguage(ShellLanguagePreference choice) {
    runtime::SettingsStore& defaults = *d_.defaults;
    language_ = choice;
    InterfaceLanguageChoice::apply(choice, defaults);
    // Compared with the launch language, not the previous choice: picking another language owes a
    // restart, and going back to the launched one clears it again.
    relaunchOwed_ = InterfaceLanguageChoice::stored(defaults) != d_.launchedWith;
    // A list or script never chosen follows the interface language at once.
    spoken_ = SpokenLanguagePreference::current(defaults, std::nullopt, d_.preferredLanguages);
    storedOrder_ = spoken_;
    script_ = ChineseScriptPreference::current(defaults, d_.preferredLanguages);
    changed();
}

bool PersonalizationTab::restartNow() { return d_.relaunch && d_.relaunch(); }

// The write matters beyond this session: chooseLanguage reads script_ back from the store, so a
// choice held only in the member would be lost there.
void PersonalizationTab::chooseScript(OutputScript script) {
    script_ = script;
    d_.defaults->set(ChineseScriptPreference::kKey, OutputScripts::rawValue(script));
    changed();
}

void PersonalizationTab::setLearningNotifications(bool on) {
    learningNotifications_ = on;
    if (d_.storeLearningNotifications) d_.storeLearningNotifications(on);
    changed();
}

// storedOrder_ follows the normalized list, so a later drag that is abandoned returns to this
// edit. The suggestion load is posted with a weak reference and reads spoken_ when it runs, so
// after two quick edits both loads see the later list.
void PersonalizationTab::update(const std::vector<SpokenLanguage>& list) {
    spoken_ = SpokenLanguagePreference::normalized(list);
    SpokenLanguagePreference::set(spoken_, *d_.defaults);
    storedOrder_ = spoken_;
    changed();
    d_.main->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->loadSuggestion();
    });
}

// At position 0 the target is clamped to 0, the row's own place; the list is still stored and the
// suggestion reloaded.
void PersonalizationTab::moveUp(std::size_t position) {
    const long from = static_cast<long>(position);
    update(SpokenLanguagePreference::moving(spoken_, from, std::max(from - 1, 0L)));
}

// The target stops at the last row: with three languages, position 1 moves to 2, and position 2
// stays at 2. Signed arithmetic keeps the bounds simple.
void PersonalizationTab::moveDown(std::size_t position) {
    const long from = static_cast<long>(position);
    const long last = static_cast<long>(spoken_.size()) - 1;
    update(SpokenLanguagePreference::moving(spoken_, from, std::min(from + 1, last)));
}

void PersonalizationTab::dragBegan(SpokenLanguage language) {
    // A drag that never ended (its source went away) leaves nothing behind.
    if (dragging_) spoken_ = storedOrder_;
    dragging_ = language;
    changed();
}

// Reorders spoken_ only; storedOrder_ and the store keep the old order. Dragging the first row
// over the third asks for a move from index 0 to 2. Positions are looked up on every call because
// earlier moves of the same drag have shifted the rows.
void PersonalizationTab::dragEntered(SpokenLanguage target) {
    if (!dragging_ || *dragging_ == target) return;
    const auto from = indexOf(spoken_, *dragging_);
    const auto to = indexOf(spoken_, target);
    if (!from || !to) return;
    spoken_ = SpokenLanguagePreference::moving(spoken_, static_cast<long>(*from), static_cast<long>(*to));
    changed();
}

// Storing first makes storedOrder_ equal to the dropped order. Clearing dragging_ then turns a
// following dragEnded into a no-op, so the drop is not rolled back.
void PersonalizationTab::dropped() {
    update(spoken_);
    dragging_.reset();
    changed();
}

void PersonalizationTab::dragEnded() {
    if (!dragging_) return;
    // Ended without a drop on a row: the list on screen goes back to what is stored.
    dragging_.reset();
    spoken_ = storedOrder_;
    changed();
}

void PersonalizationTab::loadSuggestion() {
    // The number rises before the early return below, so even a call that starts no work
    // invalidates results still on their way.
    const std::uint64_t load = ++latestLoad_;
    const std::vector<SpokenLanguage> listed = spoken_;
    // The cutoff is fixed when the load starts, and a row dated exactly at it still counts.
    const runtime::WallTime earliest = d_.main->clock().now() - kSuggestionWindow;
    if (!d_.runInBackground || !d_.readHistoryTexts) return;
    // The work captures copies and a weak reference, never the tab's members, since it may run on
    // another thread or after the tab is gone. The main executor is a raw pointer and must outlive
    // it.
    d_.runInBackground([weak = weak_from_this(), main = d_.main, read = d_.readHistoryTexts, latin = d_.latinLanguage,
                        listed, earliest, load] {
        std::optional<SpokenLanguageSuggestion::Outcome> outcome;
        // Unreadable history leaves the outcome empty, and posting that clears a suggestion shown
        // earlier.
        if (const auto rows = read()) {
            std::vector<std::string> texts;
            for (const auto& row : *rows)
                if (row.timestamp >= earliest) texts.push_back(row.text);
            outcome = SpokenLanguageSuggestion::evaluate(texts, listed, latin);
        }
        main->post([weak, outcome, load] {
            auto self = weak.lock();
            // Loads are not ordered: one started for an older list must not win.
            if (!self || load != self->latestLoad_) return;
            self->suggestion_ = outcome;
            self->changed();
        });
    });
}

// Positions count from zero, and all from 2 upwards share the last label.
std::string PersonalizationTab::role(std::size_t position) {
    if (position == 0) return text::tx("Base language");
    if (position == 1) return text::tx("Mixed in most");
    return text::tx("Mixed in sometimes");
}

// Only the first row can carry this mark. The interface language is first resolved against the
// system's preferred languages, so a choice of `system` can be compared too.
bool PersonalizationTab::showsSameAsInterface(std::size_t position) const {
    if (position != 0 || spoken_.empty()) return false;
    return SpokenLanguages::matching(language_, d_.preferredLanguages) == spoken_.front();
}

// Keeps the order of SpokenLanguages::all() and is empty once every language is listed.
std::vector<SpokenLanguage> PersonalizationTab::addable() const {
    std::vector<SpokenLanguage> out;
    for (SpokenLanguage language : SpokenLanguages::all())
        if (!indexOf(spoken_, language)) out.push_back(language);
    return out;
}

// The restart row speaks the newly chosen language, which the running process does not.
std::string PersonalizationTab::restartLabel() const {
    return InterfaceLanguageChoice::localized(language_, N_("Interface Language"));
}
std::string PersonalizationTab::restartButtonTitle() const {
    return InterfaceLanguageChoice::localized(language_, N_("Restart now"));
}

bool PersonalizationTab::showsChineseCharacters() const { return indexOf(spoken_, SpokenLanguage::zh).has_value(); }

std::string PersonalizationTab::effectLine() const {
    // Without a separate switch store, the application's own store fills both arguments.
    const runtime::SettingsStore& switches = d_.switchDefaults ? *d_.switchDefaults : *d_.defaults;
    // The names inside the catalog's sentence are in the sentence's language.
    return SpokenLanguageEffect::line(spoken_, ZhdeAdapterSwitch::current(switches, *d_.defaults),
                                      text::InterfaceFormat::locale());
}

// Gives nothing before a load has delivered an outcome, and also when the latest one had none. The
// wording depends on the kind: `suggest` names the language alone, the other text adds that it is
// already listed.
std::optional<std::string> PersonalizationTab::suggestionText() const {
    if (!suggestion_) return std::nullopt;
    const std::string name = languageDisplayName(suggestion_->language, text::InterfaceFormat::locale());
    if (suggestion_->kind == SpokenLanguageSuggestion::Outcome::Kind::suggest)
        return text::fill(text::tx("Your recent dictations often contain {0} words."), {name});
    return text::fill(
        text::tx("Your recent dictations often contain {0} words — that language is already on your list."), {name});
}

}  // namespace orvel::settings
