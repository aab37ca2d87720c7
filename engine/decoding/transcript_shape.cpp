#include "engine/decoding/transcript_shape.h"

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "app/text/common_word_list.h"
#include "engine/stream_session/engine_log.h"

namespace orvel::engine::decoding {
namespace {

bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

std::string capitalised(std::string word) {
    if (!word.empty() && isLowerAscii(word[0])) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

std::string upper(std::string word) {
    for (char& c : word) {
        if (isLowerAscii(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    return word;
}

// Only plain lower-case words (letters, inner apostrophes) are looked up; anything else is left as heard.
bool plainLowerWord(const std::string& word) {
    if (word.empty() || !isLowerAscii(word.front()) || !isLowerAscii(word.back())) return false;
    for (char c : word) {
        if (!isLowerAscii(c) && c != '\'') return false;
    }
    return true;
}

bool isIForm(const std::string& word) { return word == "i" || word.starts_with("i'"); }

bool in(const std::set<std::string>& table, const std::string& word) { return table.count(word) > 0; }

const std::set<std::string> kDeterminers = {"the",  "a",    "an",    "this", "that", "these",  "those",
                                            "my",   "your", "his",   "her",  "its",  "our",    "their",
                                            "some", "any",  "every", "each", "no",   "another"};

// A title before a name, as the recogniser writes it ("mr", "mr.", "doctor"). A spelled-out title
// after a determiner is the common noun ('the doctor', 'my professor').
bool isTitleAt(const std::vector<std::string>& heard, std::size_t k) {
    std::string word = heard[k];
    if (!word.empty() && word.back() == '.') word.pop_back();
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "mr" || word == "mrs" || word == "ms" || word == "dr") return true;
    static const std::set<std::string> kSpelledOut = {"doctor", "mister", "missus", "professor"};
    return in(kSpelledOut, heard[k]) && !(k > 0 && in(kDeterminers, heard[k - 1]));
}

// Modal verbs: after a title or a name they are the verb ('dr will see you', 'mr tom may be late').
const std::set<std::string> kModals = {"may", "will", "can", "must", "might", "shall"};

// First names people are called by that are also English words ('will', 'mark'): after a title they
// are names, and a surname may follow them.
const std::set<std::string> kGivenNames = {
    "will",    "bill",  "mark",  "frank", "jack",    "grant", "ray",   "pat",    "drew",  "bob",     "tom",
    "sam",     "jim",   "james", "john",  "michael", "david", "peter", "paul",   "mary",  "anna",    "sue",
    "ann",     "don",   "art",   "gene",  "ken",     "rose",  "june",  "johnny", "jimmy", "jerry",   "terry",
    "timothy", "henry", "louis", "carl",  "kyle",    "logan", "jane",  "bobby",  "billy", "benjamin"};

// Words that end a name after a title: what the named person does or when ('mr smith called').
const std::set<std::string> kAfterName = {
    "see",    "said",  "says",  "say",   "called", "calls",    "asked",     "asks", "told",   "tells", "wrote",
    "writes", "came",  "comes", "went",  "goes",   "sent",     "sends",     "left", "wants",  "needs", "thinks",
    "knows",  "gave",  "gives", "took",  "takes",  "made",     "makes",     "got",  "gets",   "saw",   "sees",
    "met",    "meets", "here",  "there", "today",  "tomorrow", "yesterday", "now",  "please", "just"};

// Words a verb takes right after it, and not a name's sentence: an object, a complement, the verb
// after a modal ('rose up', 'grant you leave', 'may be late', 'jimmy it open').
const std::set<std::string> kAfterVerb = {
    "be",   "been", "have", "do",   "not",   "you",   "me",    "him",     "her",  "us",   "them", "it",
    "the",  "a",    "an",   "this", "that",  "these", "those", "my",      "your", "his",  "our",  "their",
    "its",  "some", "any",  "no",   "every", "each",  "all",   "both",    "up",   "down", "out",  "off",
    "over", "also", "only", "just", "still", "never", "even",  "already", "well", "again"};

// Verbs a name's sentence goes on with that are no stem with "-ed" or "-s": the irregular past tense.
const std::set<std::string> kIrregularFinite = {
    "goes",   "said",  "told",  "wrote",  "came",   "went",    "sent",  "left",  "gave",   "took",
    "made",   "got",   "saw",   "met",    "spoke",  "thought", "knew",  "felt",  "found",  "brought",
    "bought", "ran",   "sat",   "stood",  "heard",  "kept",    "paid",  "won",   "lost",   "began",
    "chose",  "drove", "flew",  "forgot", "held",   "led",     "meant", "sold",  "taught", "understood",
    "ate",    "fell",  "grew",  "rode",   "shook",  "slept",   "spent", "threw", "wore",   "woke",
    "became", "broke", "built", "caught", "fought", "hid"};

// First names the English word list also knows as lower-case words ('john', 'jerry', 'henry'), none
// of them a function word, so a name is not left in lower case while "will" stays a verb.
bool isFirstName(const std::string& word) {
    static const std::set<std::string> kNames = {"john",    "johnny", "jimmy", "jerry", "terry",
                                                 "timothy", "henry",  "louis", "carl",  "kyle",
                                                 "logan",   "jane",   "bobby", "billy", "benjamin"};
    return kNames.count(word) > 0 && text::CommonWordList::words().count(word) == 0;
}

// Nouns such a name qualifies as an ordinary word ('terry cloth', 'billy goat', 'jerry can').
bool qualifiesNoun(const std::string& name, const std::string& next) {
    static const std::map<std::string, std::set<std::string>> kCompounds = {
        {"terry", {"cloth", "towel", "towels", "robe", "robes"}},
        {"billy", {"goat", "goats", "club", "clubs", "can", "cans"}},
        {"jerry", {"can", "cans", "rig", "rigged", "built"}},
        {"john", {"dory", "doe"}},
        {"johnny", {"cake", "cakes"}},
        {"bobby", {"pin", "pins", "socks"}},
        {"timothy", {"grass", "hay"}},
    };
    const auto it = kCompounds.find(name);
    return it != kCompounds.end() && it->second.count(next) > 0;
}

// A first name reads as a name unless a determiner comes before it ('go to the john'), it qualifies
// the noun after it ('a terry cloth towel') or it is a verb with its object ('to jimmy the lock',
// 'had to jimmy it open').
bool readsAsFirstName(const std::vector<std::string>& heard, std::size_t k) {
    if (!isFirstName(heard[k])) return false;
    const std::string before = k > 0 ? heard[k - 1] : std::string();
    const std::string after = k + 1 < heard.size() ? heard[k + 1] : std::string();
    if (in(kDeterminers, before) || qualifiesNoun(heard[k], after)) return false;
    static const std::set<std::string> kVerbLead = {"to",     "will", "can",   "could",  "would",
                                                    "should", "must", "might", "cannot", "please"};
    static const std::set<std::string> kObjects = {"it", "them", "him", "her", "me", "us", "you"};
    return !(in(kVerbLead, before) && (in(kDeterminers, after) || in(kObjects, after)));
}

const std::set<std::string> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};

bool isDayWord(const std::string& word) {
    static const std::set<std::string> kOrdinals = {
        "first",       "second",     "third",      "fourth",    "fifth",      "sixth",      "seventh",   "eighth",
        "ninth",       "tenth",      "eleventh",   "twelfth",   "thirteenth", "fourteenth", "fifteenth", "sixteenth",
        "seventeenth", "eighteenth", "nineteenth", "twentieth", "thirtieth",  "twenty",     "thirty"};
    if (in(kOrdinals, word)) return true;
    std::size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
    if (digits == 0 || digits > 2) return false;
    const std::string rest = word.substr(digits);
    return rest.empty() || rest == "st" || rest == "nd" || rest == "rd" || rest == "th";
}

// Words after which a month word is the month whatever follows ('we launch in march', 'since may').
const std::set<std::string> kMonthLeads = {"in",     "from",  "until", "till",  "since", "between", "during",
                                           "before", "after", "by",    "early", "late",  "mid"};
// Words that lead a month only in a date: 'on may fifth', 'the deadline is may fifth', 'friday march third'.
const std::set<std::string> kDateLeads = {"on",        "is",       "was",      "be",       "it's",
                                          "that's",    "due",      "starting", "monday",   "tuesday",
                                          "wednesday", "thursday", "friday",   "saturday", "sunday"};

// "to" after these is the infinitive's: 'we had to march first' is the verb.
const std::set<std::string> kInfinitiveLeads = {"have",  "has",   "had",    "having", "need",  "needs",   "needed",
                                                "want",  "wants", "wanted", "going",  "got",   "used",    "able",
                                                "ought", "try",   "tried",  "trying", "plan",  "plans",   "planned",
                                                "like",  "love",  "hate",   "began",  "start", "started", "decided"};

// A month after "to" with its day after it: a date where a verb that moves a date leads the "to",
// past its object ('moved us to march fifth', 'move the review to march third'); the infinitive's
// verb where a verb that takes one does ('told the band to march first', 'had to march first'), or
// where the day word is "first" and nothing says which ('they want the team to march first').
bool toADate(const std::vector<std::string>& heard, std::size_t k) {
    static const std::set<std::string> kMovesADate = {
        "move",        "moved", "moves",   "moving", "push",    "pushed",  "pushes",  "postpone",
        "postponed",   "delay", "delayed", "shift",  "shifted", "change",  "changed", "reschedule",
        "rescheduled", "bring", "brought", "put",    "set",     "pushing", "back",    "forward"};
    static const std::set<std::string> kTakesAnInfinitive = {
        "told",     "tell",   "tells",  "asked", "ask", "asks",  "ordered", "order",  "urged", "allowed", "expected",
        "reminded", "taught", "forced", "got",   "get", "wants", "want",    "wanted", "need",  "needs",   "needed"};
    for (std::size_t back = 2; back <= 5 && back <= k; ++back) {
        const std::string& word = heard[k - back];
        if (in(kMovesADate, word)) return true;
        if (in(kInfinitiveLeads, word) || in(kTakesAnInfinitive, word)) return false;
    }
    return heard[k + 1] != "first";
}

// A year after a month: 'may twenty twenty four', 'may nineteen ninety', 'may two thousand five', '2024'.
bool isYearStart(const std::string& word, const std::string& next) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (word.size() == 4 && std::all_of(word.begin(), word.end(), digit)) return true;
    return word == "nineteen" || (word == "two" && next == "thousand");
}

// What can never follow the modal verb "may": its verb, an adverb or "not" come next, so a subject, a
// finite verb or a determiner after the word make it the month ('this may we launch', 'last may was
// cold', 'in may the team grew').
bool cannotFollowModal(const std::string& word) {
    static const std::set<std::string> kNoModalAfter = {"i",     "we",  "you",   "they",   "he",  "she",  "it",  "is",
                                                        "was",   "are", "were",  "has",    "had", "does", "did", "will",
                                                        "would", "can", "could", "should", "the", "a",    "an",  "my",
                                                        "your",  "our", "their", "his",    "its"};
    return in(kNoModalAfter, word);
}

// After a word that leads a month, "may" is the month only where what follows cannot follow the modal:
// the end, a day word or ordinal, a year, a subject, a finite verb or a determiner, or another month
// joined by and, or, to or through ('in may and june'); 'logging in may take a while', 'the day
// after may be too late' and 'this may or may not work' keep the verb.
bool mayIsTheMonthAfterItsLead(const std::vector<std::string>& heard, std::size_t k) {
    const std::string after = k + 1 < heard.size() ? heard[k + 1] : std::string();
    const std::string then = k + 2 < heard.size() ? heard[k + 2] : std::string();
    if (after.empty() || isDayWord(after) || isYearStart(after, then) || cannotFollowModal(after)) return true;
    const bool joins = after == "and" || after == "or" || after == "to" || after == "through";
    return joins && in(kMonths, then) && then != "may";
}

// A month word is the month after "of" ('the second of may') or after a word that leads a month ("may"
// only where no verb of the modal follows); after "to", "and", "or" or "through" where a month stands
// just before ('from march to may', 'between march and may'), "may" after "to" (no modal follows "to":
// 'moved to may fifth'), and any month after a "to" that is no infinitive's where a day follows ('move
// the review to march third'); after "this", "last" or "next" unless a verb follows ('this may we
// launch', 'last march was cold', but 'this may take a while', 'the next may be better'); in a date
// ('on march third') only after a word that leads one, so a subject before it makes it the verb ('we
// march first', 'new users may first need').
bool readsAsMonth(const std::vector<std::string>& heard, std::size_t k) {
    if (!in(kMonths, heard[k])) return false;
    const std::string before = k > 0 ? heard[k - 1] : std::string();
    const std::string after = k + 1 < heard.size() ? heard[k + 1] : std::string();
    if (before == "of") return true;
    const bool may = heard[k] == "may";
    if (in(kMonthLeads, before)) return !may || mayIsTheMonthAfterItsLead(heard, k);
    if (before == "to" && may) return true;
    if (before == "to" && isDayWord(after)) return toADate(heard, k);
    if (before == "to" || before == "and" || before == "or" || before == "through") {
        for (std::size_t back = 2; back <= 3 && back <= k; ++back) {
            if (readsAsMonth(heard, k - back)) return true;
        }
        return false;
    }
    static const std::set<std::string> kModalGoesOn = {"be",    "have", "do",    "not",  "also",    "only", "well",
                                                       "still", "just", "never", "even", "already", "all",  "both"};
    if (before == "last" || before == "next") {
        // 'the next may take longer': after a determiner the word is the subject, and "may" its verb.
        if (may && k >= 2 && in(kDeterminers, heard[k - 2])) return mayIsTheMonthAfterItsLead(heard, k);
        return !in(kModalGoesOn, after);
    }
    if (before == "this") {
        if (may) return mayIsTheMonthAfterItsLead(heard, k);
        // 'this march' opens a sentence with a verb after it as often as it names the month.
        return after.empty() || isDayWord(after) ||
               (text::CommonWordList::words().count(after) > 0 && !in(kModalGoesOn, after));
    }
    return isDayWord(after) && (before.empty() || in(kDateLeads, before));
}

// Whether an "okay" at `k` is the interjection that opens what the speaker says ('okay sounds good',
// 'um okay so'): only hesitations before it in a piece that opens a sentence, and a next word that is
// not the sentence going on with it ('okay with me', 'okay then'), a repeat or a title addressed.
bool opensWithOkay(const std::vector<std::string>& heard, std::size_t k, PiecePlace place) {
    static const std::set<std::string> kHesitations = {"um", "uh", "er", "erm", "hmm", "ah"};
    static const std::set<std::string> kGoesOn = {"is", "was", "with", "by",  "for", "to",   "then",
                                                  "if", "and", "or",   "but", "as",  "okay", "ok"};
    if (!place.opensSentence || k + 1 >= heard.size() || (heard[k] != "okay" && heard[k] != "ok")) return false;
    for (std::size_t before = 0; before < k; ++before) {
        if (!in(kHesitations, heard[before])) return false;
    }
    return !in(kGoesOn, heard[k + 1]) && !isTitleAt(heard, k + 1);
}

// The conditional that inverts like a question, said without the comma: "should", "were", "had" or
// "may", its subject and a verb, and then a main clause, a bid ('should you need help call us') or a
// subject and a modal ('had I known I would have come').
bool goesOnPastItsClause(const std::vector<std::string>& heard, std::size_t k) {
    static const std::set<std::string> kConditionals = {"should", "were", "had", "may"};
    static const std::set<std::string> kBids = {
        "call",    "tell", "let",   "contact", "send", "email", "text",   "ring",   "ask",    "come",  "press",
        "restart", "try",  "stop",  "check",   "go",   "don't", "please", "give",   "bring",  "leave", "wait",
        "use",     "open", "close", "switch",  "take", "write", "phone",  "notify", "report", "turn",  "unplug"};
    static const std::set<std::string> kPersons = {"i", "you", "we", "they", "he", "she", "it"};
    static const std::set<std::string> kModals = {"would", "will", "could", "can", "should", "must", "might"};
    static const std::set<std::string> kContracted = {"i'd",  "we'd",  "you'd",  "they'd",  "he'd",  "she'd",
                                                      "i'll", "we'll", "you'll", "they'll", "he'll", "she'll"};
    if (!in(kConditionals, heard[k])) return false;
    for (std::size_t j = k + 3; j < heard.size(); ++j) {
        if (in(kBids, heard[j]) || in(kContracted, heard[j])) return true;
        if (in(kPersons, heard[j]) && j + 1 < heard.size() && in(kModals, heard[j + 1])) return true;
    }
    return false;
}

// A sentence that opens with an auxiliary or a modal verb and then its subject asks a question ('is
// this the right room', 'do you have a minute'); a first word said again does not hide it ('is is
// this'). 'do' and 'have' ask only before a personal pronoun ('do it now' bids), and the conditional
// that inverts the same way has a comma after its clause ('should you need help, call us').
bool asksAQuestion(const std::vector<std::string>& heard) {
    static const std::set<std::string> kAuxiliaries = {"is",     "are",   "was",  "were",  "am",   "do",
                                                       "does",   "did",   "can",  "could", "will", "would",
                                                       "should", "shall", "have", "has",   "may",  "might"};
    static const std::set<std::string> kPersons = {"i", "you", "we", "they", "he", "she"};
    static const std::set<std::string> kSubjects = {"i",   "you", "we",   "they", "he",
                                                    "she", "it",  "this", "that", "there"};
    const auto bare = [](std::string word) {
        if (!word.empty() && word.back() == ',') word.pop_back();
        return word;
    };
    std::size_t k = 0;
    while (k + 1 < heard.size() && bare(heard[k]) == bare(heard[k + 1])) ++k;
    if (k + 1 >= heard.size()) return false;
    const std::string verb = bare(heard[k]);
    const std::string subject = bare(heard[k + 1]);
    if (!in(kAuxiliaries, verb) || !in(kSubjects, subject)) return false;
    if ((verb == "do" || verb == "have") && !in(kPersons, subject)) return false;
    if (verb == "should" || verb == "were" || verb == "had") {
        for (std::size_t j = k + 1; j < heard.size(); ++j) {
            if (heard[j].ends_with(',')) return false;
        }
    }
    return !goesOnPastItsClause(heard, k);
}

bool endsInMark(const std::string& text) {
    const char last = text.back();
    return last == '.' || last == '?' || last == '!';
}

// Hunspell's answers are asked under one lock: a checker is not safe to share between threads.
class HunspellEnglish {
public:
    explicit HunspellEnglish(const std::filesystem::path& folder) : dic_(folder / "en_US.dic") {
        const auto aff = folder / "en_US.aff";
        std::error_code ec;
        if (std::filesystem::exists(aff, ec) && std::filesystem::exists(dic_, ec)) {
            checker_ = std::make_unique<Hunspell>(aff.c_str(), dic_.c_str());
        }
    }
    bool loaded() const { return checker_ != nullptr; }
    bool spelled(const std::string& word) {
        std::lock_guard lock(mutex_);
        return checker_ != nullptr && checker_->spell(word);
    }
    // Whether the word list holds `word` (lower case) as a name of its own ('smith' as "Smith"):
    // the checker accepts any word with a capital, so the list itself is read, once.
    bool listedAsName(const std::string& word) {
        std::call_once(namesRead_, [this] {
            std::ifstream dic(dic_);
            for (std::string line; std::getline(dic, line);) {
                const std::string entry = line.substr(0, line.find('/'));
                if (entry.size() < 2 || entry[0] < 'A' || entry[0] > 'Z') continue;
                if (!std::all_of(entry.begin() + 1, entry.end(), [](char c) { return isLowerAscii(c); })) continue;
                std::string lower = entry;
                lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
                names_.insert(std::move(lower));
            }
        });
        return names_.count(word) > 0;
    }

private:
    std::filesystem::path dic_;
    std::mutex mutex_;
    std::unique_ptr<Hunspell> checker_;
    std::once_flag namesRead_;
    std::set<std::string> names_;
};

}  // namespace

EnglishTranscriptShaper::EnglishTranscriptShaper(WordTest isWord, WordTest isName)
    : isWord_(std::move(isWord)), isName_(std::move(isName)) {}

std::shared_ptr<EnglishTranscriptShaper> EnglishTranscriptShaper::withSystemDictionary(const std::string& folder,
                                                                                       const LogSink& log) {
    auto checker = std::make_shared<HunspellEnglish>(folder);
    if (!checker->loaded()) {
        const std::string line = "orvel-shape: no English word list (en_US.dic, en_US.aff) in " + folder +
                                 "; only sentences and \"I\" are shaped (install hunspell-en-us)";
        if (log) {
            log(line);
        } else {
            stream_session::engine_log(line);
        }
        return std::make_shared<EnglishTranscriptShaper>(WordTest{});
    }
    return std::make_shared<EnglishTranscriptShaper>(
        [checker](const std::string& w) { return checker->spelled(w); },
        [checker](const std::string& w) { return checker->listedAsName(w); });
}

bool EnglishTranscriptShaper::listedAsName(const std::string& word) const { return isName_ && isName_(word); }

// A surname: a word the list does not know in lower case ('dashwood', 'jones'), or one it also holds
// as a name ('smith', 'rose', 'may') where the name's sentence goes on after it, not where the word
// is a verb with what it takes ('mrs ann rose early', 'mr tom may be late', 'dr will grant you leave').
// Never a word the list knows in lower case only, nor what the person does ('mr john called').
bool EnglishTranscriptShaper::readsAsSurname(const std::vector<std::string>& heard, std::size_t k) const {
    const std::string& word = heard[k];
    if (!plainLowerWord(word) || text::CommonWordList::words().count(word) || in(kAfterName, word) ||
        in(kModals, word)) {
        return false;
    }
    if (word.ends_with("ed") || word.ends_with("ing")) return false;
    if (!known(word)) return true;
    return listedAsName(word) && goesOnAfterName(k + 1 < heard.size() ? heard[k + 1] : std::string());
}

// Words that go on with a name's sentence: a verb it does in the past or present tense, a modal, or a
// function word that is not a verb's object ('mr will smith called', 'mr bill gates spoke', 'dr john
// smith is on leave', 'mrs ann bell writes').
bool EnglishTranscriptShaper::goesOnAfterName(const std::string& next) const {
    if (next.empty() || in(kIrregularFinite, next) || in(kModals, next)) return true;
    if (next.size() > 4 && next.ends_with("ed")) return true;
    if (next.size() > 3 && next.ends_with('s') && !next.ends_with("ss") && known(next.substr(0, next.size() - 1)))
        return true;
    return text::CommonWordList::words().count(next) > 0 && !in(kAfterVerb, next);
}

// The title's name: the first word after it unless it joins ('mr and mrs smith'). An office is one
// ('mr president'), and so is a modal: right after a title it names the person ('mrs may', 'mr will')
// unless its verb follows ('dr will review the results', 'dr will grant you leave') with no surname
// between ('mr will smith'). A given name is a name ('mrs ann', 'mr tom'), but one that is also a
// function word only with a surname after it; any other word only where the list does not know it in
// lower case or also holds it as a name ('dr okafor', 'mr smith', but 'the dr appointment').
bool EnglishTranscriptShaper::namesAfterTitle(const std::vector<std::string>& heard, std::size_t k) const {
    if (!hasWordList() || k == 0 || !isTitleAt(heard, k - 1)) return false;
    const std::string& word = heard[k];
    if (!plainLowerWord(word)) return false;
    static const std::set<std::string> kOffices = {"president", "chair",    "chairman",  "chairwoman", "speaker",
                                                   "mayor",     "governor", "secretary", "ambassador", "minister"};
    if (in(kOffices, word)) return true;
    const bool surnameFollows = k + 1 < heard.size() && readsAsSurname(heard, k + 1);
    if (in(kModals, word)) {
        // 'doctor can you call me back', 'professor may i ask': a subject after the modal makes it a
        // question's verb.
        static const std::set<std::string> kSubjects = {"i",   "you",  "we",  "they", "he",   "she",   "it",
                                                        "the", "a",    "an",  "this", "that", "these", "those",
                                                        "my",  "your", "our", "his",  "her",  "their", "there"};
        const std::string next = k + 1 < heard.size() ? heard[k + 1] : "";
        if (in(kSubjects, next)) return false;
        return surnameFollows || !verbAfterModal(next);
    }
    const bool functionWord = text::CommonWordList::words().count(word) > 0;
    if (in(kGivenNames, word) && !functionWord) return true;
    if (functionWord) return in(kGivenNames, word) && surnameFollows;
    return !known(word) || listedAsName(word);
}

// What the modal verb goes on with: "not", an adverb, or a verb in its plain form ('will review', 'may
// be', 'will grant'); not a past or present tense ('may sent', 'may says'), a function word ('will
// for his help') or a word of time or place ('may yesterday').
bool EnglishTranscriptShaper::verbAfterModal(const std::string& next) const {
    static const std::set<std::string> kAdverbs = {"be",     "have",     "do",     "not",       "also",   "only",
                                                   "well",   "still",    "just",   "never",     "even",   "already",
                                                   "always", "probably", "surely", "certainly", "likely", "soon"};
    static const std::set<std::string> kTimeAndPlace = {"here",    "there", "today",  "tomorrow", "yesterday",
                                                        "tonight", "now",   "please", "again",    "too"};
    if (in(kAdverbs, next)) return true;
    if (!plainLowerWord(next) || !known(next) || in(kTimeAndPlace, next) || in(kIrregularFinite, next)) return false;
    if (text::CommonWordList::words().count(next) > 0) return false;
    if (next.size() > 4 && next.ends_with("ed")) return false;
    const bool presentTense =
        next.size() > 3 && next.ends_with('s') && !next.ends_with("ss") && known(next.substr(0, next.size() - 1));
    return !presentTense;
}

// A surname after a title and a given name ('mr will smith', 'mr john dashwood').
bool EnglishTranscriptShaper::surnameAfterTitle(const std::vector<std::string>& heard, std::size_t k) const {
    return k >= 2 && namesAfterTitle(heard, k - 1) && in(kGivenNames, heard[k - 1]) && readsAsSurname(heard, k);
}

// A surname after a given name the shape writes as a name, with or without a title ('my colleague john
// grey called', 'ask mary okafor'); not after a given name that is a word here ('will', 'mark').
bool EnglishTranscriptShaper::surnameAfterGivenName(const std::vector<std::string>& heard, std::size_t k) const {
    if (!hasWordList() || k == 0 || !in(kGivenNames, heard[k - 1])) return false;
    const std::string& given = heard[k - 1];
    const bool writtenAsName = readsAsFirstName(heard, k - 1) || namesAfterTitle(heard, k - 1) ||
                               dictionaryCasing(given) == capitalised(given);
    return writtenAsName && readsAsSurname(heard, k);
}

bool EnglishTranscriptShaper::known(const std::string& word) const {
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = cache_.find(word); it != cache_.end()) return it->second;
    }
    const bool answer = isWord_ && isWord_(word);
    std::lock_guard lock(cacheLock_);
    cache_[word] = answer;
    return answer;
}

// A British spelling of a word the American list knows ('grey' for "gray", 'centre' for "center"): the
// list holds some only as names ("Grey"), yet without a title they are the common word.
bool EnglishTranscriptShaper::britishSpellingOfAWord(const std::string& word) const {
    static const std::vector<std::pair<std::string, std::string>> kEndings = {
        {"ey", "ay"}, {"our", "or"}, {"tre", "ter"}, {"ise", "ize"}, {"yse", "yze"}, {"ogue", "og"}};
    for (const auto& [british, american] : kEndings) {
        if (word.size() > british.size() && word.ends_with(british) &&
            known(word.substr(0, word.size() - british.size()) + american)) {
            return true;
        }
    }
    return false;
}

std::string EnglishTranscriptShaper::dictionaryCasing(const std::string& word) const {
    if (isIForm(word)) return capitalised(word);
    if (!plainLowerWord(word) || known(word) || britishSpellingOfAWord(word)) return word;
    if (const std::string cap = capitalised(word); known(cap)) return cap;
    if (const std::string caps = upper(word); known(caps)) return caps;
    return word;
}

std::string EnglishTranscriptShaper::shape(std::string_view words, PiecePlace place) const {
    std::vector<std::string> heard;
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t begin = words.find_first_not_of(' ', at);
        if (begin == std::string_view::npos) break;
        std::size_t end = words.find(' ', begin);
        if (end == std::string_view::npos) end = words.size();
        heard.emplace_back(words.substr(begin, end - begin));
        at = end;
    }
    std::string out;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        // 'readme dot md', 'example dot io': after a spoken dot an extension or host label is kept as
        // heard; "I" is no extension ('the red dot i mean the green one').
        const bool afterDot = k > 0 && heard[k - 1] == "dot" && !isIForm(heard[k]);
        std::string word = afterDot ? heard[k] : dictionaryCasing(heard[k]);
        // 'mr will smith': a title with a name after it, and that name, are written as names.
        const bool titled = k + 1 < heard.size() && isTitleAt(heard, k) && namesAfterTitle(heard, k + 1);
        const bool named = namesAfterTitle(heard, k) || surnameAfterTitle(heard, k) || surnameAfterGivenName(heard, k);
        const bool listed = hasWordList() && (readsAsFirstName(heard, k) || readsAsMonth(heard, k));
        if (titled || named || listed) word = capitalised(std::move(word));
        if (out.empty() && place.opensSentence) word = capitalised(std::move(word));
        if (opensWithOkay(heard, k, place)) word += ',';
        if (!out.empty()) out += ' ';
        out += word;
    }
    if (!out.empty() && place.closesSentence && !endsInMark(out)) {
        out += place.opensSentence && asksAQuestion(heard) ? '?' : '.';
    }
    return out;
}

}  // namespace orvel::engine::decoding
