// The streamed dictation on a test desktop: the text grows in the field sentence by sentence while the
// key is held and ends equal to its filed row, waits while another window is in front, survives the
// engine killed mid-dictation, ends in a notice when the speech server stops answering, meets a new
// user on the default road (no word cut in two, a sentence said twice typed twice, a short dictation
// ending promptly, a correction learned) and is polished in place. These run in their own phase.

#include "app/shell/tests/desktop/shell_end_to_end.h"
#include "testsupport/room_noise.h"

using namespace orvel::shell::endtoend;

extern char** environ;

namespace {

// What the field showed while the microphone heard `speech`, every 250 ms, each change once. The
// recording key is held throughout (hold mode) or tapped at both ends (toggle mode). `during` runs
// once the field has changed `after` times. With `waitForText`, a recording whose speech has ended
// before the field changed `after` times stays on (up to that long) until it has: on a machine that
// decodes slower than real time the stream types later, and a release with nothing typed takes the
// whole-file road, which these tests do not look at.
struct Watched {
    std::vector<std::string> seen;
    std::chrono::steady_clock::time_point keyUp;
    std::string feed;  // how far the microphone's feed fell behind the speech (PacedMicrophone::describeLag)
};
Watched speakWatching(const fs::path& speech, FieldWindow& field, bool holding, std::function<void()> during = nullptr,
                      std::size_t after = 1, std::chrono::seconds waitForText = 0s) {
    Watched watched;
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key + (holding ? "" : " keyup " + key));
    {
        PacedMicrophone microphone(speech);
        bool ran = false;
        std::optional<std::chrono::steady_clock::time_point> waitEnds;
        while (true) {
            const bool spoken = microphone.done();
            const std::string now = field.field();
            if (watched.seen.empty() || now != watched.seen.back()) watched.seen.push_back(now);
            if (during && !ran && watched.seen.size() > after) {
                ran = true;
                during();
            }
            if (spoken) {
                if (!waitEnds) waitEnds = std::chrono::steady_clock::now() + waitForText;
                if (watched.seen.size() > after || std::chrono::steady_clock::now() >= *waitEnds) break;
            }
            std::this_thread::sleep_for(250ms);
        }
        watched.feed = microphone.describeLag();
    }
    std::this_thread::sleep_for(300ms);
    watched.keyUp = std::chrono::steady_clock::now();
    sh(holding ? "xdotool keyup " + key : "xdotool keydown " + key + " keyup " + key);
    return watched;
}

// Three sentences spoken by flite with pauses between them: about 15 s of dictation.
fs::path threeSentences(const fs::path& folder) {
    const std::vector<std::string> sentences = {"please send a report to michael jackson before friday",
                                                "we need twenty five percent more time",
                                                "the meeting starts at nine in the morning"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("sentence" + std::to_string(i) + ".wav");
        if (!orvel::testsupport::fliteSpeech(sentences[i], wav.string())) return {};
        const fs::path padded = folder / ("padded" + std::to_string(i) + ".wav");
        sh("sox '" + wav.string() + "' '" + padded.string() + "' pad 0 2.2");
        parts += " '" + padded.string() + "'";
    }
    const fs::path joined = folder / "three.wav";
    const fs::path raw = folder / "three.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 0");
    return raw;
}

fs::path longTones(const fs::path& folder) {
    const std::vector<std::string> sentences = {"hello world one two three", "the quick brown fox",
                                                "we need twenty five percent more"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("part" + std::to_string(i) + ".wav");
        sh(std::string("'") + ORVEL_ENGINE_TONES + "' '" + wav.string() + "' " + sentences[i]);
        parts += " '" + wav.string() + "'";
    }
    const fs::path joined = folder / "long.wav";
    const fs::path raw = folder / "long.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    // Pauses around and between the sentences make the dictation about 12 s long.
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.6 6");
    return raw;
}

// Whether `step`, a beginning of `whole`, ends where a sentence of `whole` ends.
bool endsASentence(const std::string& step, const std::string& whole) {
    const auto ender = [](char c) { return c == '.' || c == '?' || c == '!'; };
    if (step.empty() || whole.rfind(step, 0) != 0) return false;
    return ender(step.back()) || (whole.size() > step.size() && ender(whole[step.size()]));
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& seen) {
    std::vector<std::string> out;
    for (const auto& text : seen)
        if (!text.empty()) out.push_back(text);
    return out;
}

class StreamedDesktopTest : public ShellDesktopTest {
protected:
    void SetUp() override {
        ShellDesktopTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists("/usr/share/pocketsphinx/model/en-us"))
            GTEST_SKIP() << "the recogniser's model is not installed";
        speech_ = threeSentences(scratch_);
        ASSERT_TRUE(!speech_.empty() && fs::file_size(speech_) > 12 * 32000) << "flite or sox failed";
    }
    fs::path speech_;
};

// The default road: the user holds the recording key through three spoken sentences. The field
// grows sentence by sentence while the key is down (the recording is not cancelled by the pastes'
// own keys), the rest lands soon after the key-up, and the field ends equal to the filed row.
TEST_F(StreamedDesktopTest, AHeldDictationGrowsInTheFieldSentenceBySentenceAndEndsEqualToItsRow) {
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const auto watched = speakWatching(
        speech_, field, true, [] { screenshot("streamed-while-held.png"); }, 2, 20s);
    const auto grown = nonEmpty(watched.seen);
    ASSERT_FALSE(grown.empty()) << "nothing was typed while the key was held\n"
                                << readWholeFile(shell.deliveryLog()) << shell.output();
    std::string last;
    std::optional<FiledRow> row;
    const bool landed = eventually(
        [&] {
            if (readWholeFile(shell.deliveryLog()).find("final delivery: streamed") == std::string::npos) return false;
            row = newestRow(shell.historyStore());
            return row && !row->delivered.empty() && (last = field.field()) == row->delivered;
        },
        10s);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - watched.keyUp).count();
    screenshot("streamed-after-release.png");
    ASSERT_TRUE(landed) << "field: " << last << "\nrow: " << (row ? row->delivered : "(none)") << "\n"
                        << readWholeFile(shell.deliveryLog()) << shell.output();
    EXPECT_LE(took, 10.0);
    RecordProperty("releaseToFinalTextMs", static_cast<int>(took * 1000));
    // Before the first sentence has ended an opening chunk may be typed (cut where the words
    // stood); from then on each step ends where a sentence ends (its full stop may wait for the
    // next piece).
    std::size_t sentenceSteps = 0;
    for (std::size_t i = 0; i < grown.size(); ++i) {
        if (endsASentence(grown[i], last))
            ++sentenceSteps;
        else
            EXPECT_EQ(sentenceSteps, 0u) << "a step that ends mid-sentence: " << grown[i];
        if (i > 0) {
            EXPECT_EQ(grown[i].rfind(grown[i - 1], 0), 0u) << "the field did not only grow: " << grown[i];
        }
    }
    EXPECT_GE(sentenceSteps, 2u) << "the field did not grow by sentences twice while the key was held\n"
                                 << readWholeFile(shell.deliveryLog()) << shell.output();

    EXPECT_EQ(last.rfind(grown.back(), 0), 0u) << last;
    const std::string lower = [&] {
        std::string t = last;
        std::transform(t.begin(), t.end(), t.begin(), ::tolower);
        return t;
    }();
    EXPECT_LT(lower.find("report"), lower.find("25%")) << last;
    EXPECT_LT(lower.find("25%"), lower.find("morning")) << last;
    EXPECT_EQ(shell.output().find("cancelled"), std::string::npos) << shell.output();
    EXPECT_EQ(readWholeFile(shell.deliveryLog()).find("dictation cancelled"), std::string::npos);
    // The stream was ended, not dropped: the engine's "orvel-end:" line comes only when the end had
    // audio left to decode, the application's own line every time.
    EXPECT_NE(shell.output().find("Streaming stop complete:"), std::string::npos) << shell.output();
}

// A dictation that follows text already in the field is typed with a space before it; its row holds
// the dictation alone, so the field ends as the earlier text, that space and the row.
TEST_F(StreamedDesktopTest, ADictationAfterEarlierTextIsFiledWithoutTheSpaceThatSetItApart) {
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    const std::string earlier = "Earlier words.";
    FieldWindow field("", "field", earlier);
    ASSERT_EQ(field.line(), "ready");
    speakWatching(speech_, field, true, nullptr, 2, 20s);
    std::optional<FiledRow> row;
    std::string last;
    const bool landed = eventually(
        [&] {
            if (readWholeFile(shell.deliveryLog()).find("final delivery: streamed") == std::string::npos) return false;
            row = newestRow(shell.historyStore());
            last = field.field();
            return row && !row->delivered.empty() && last.size() > earlier.size() + 1;
        },
        10s);
    ASSERT_TRUE(landed) << "field: " << last << "\n" << readWholeFile(shell.deliveryLog()) << shell.output();
    EXPECT_TRUE(eventually([&] { return (last = field.field()) == earlier + " " + row->delivered; }, 10s))
        << "field: '" << last << "'\nrow:   '" << row->delivered << "'";
    for (const std::string& text : {row->text, row->delivered, row->enhanced}) {
        EXPECT_TRUE(text.empty() || (text.front() != ' ' && text.back() != ' ')) << "'" << text << "'";
    }
}

// The field window's X id: the window with the keyboard now.
std::string activeWindow() {
    FILE* pipe = ::popen("xdotool getactivewindow 2>/dev/null", "r");
    if (!pipe) return {};
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    std::string id = read ? std::string(buffer) : std::string();
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// The user switches to another application while dictating, and back: what was said meanwhile
// waits and goes into the dictation's field once it is in front again, never into the other one.
// Released while away, the rest goes in when the user comes back.
TEST_F(StreamedDesktopTest, UnitsWaitWhileAnotherWindowIsInFrontAndLandOnReturn) {
    for (const bool releasedAway : {false, true}) {
        SCOPED_TRACE(releasedAway ? "released while away" : "back before the release");
        ShellProcess shell(scratch_ / (releasedAway ? "home-away" : "home-back"),
                           R"({"primaryRecordingShortcutMode": "hold"})", {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        FieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const std::string fieldWindow = activeWindow();
        ASSERT_FALSE(fieldWindow.empty());

        std::unique_ptr<FieldWindow> other;
        std::string whileAway;
        const auto away = [&] {
            other = std::make_unique<FieldWindow>();
            other->line();  // "ready": it has the keyboard
            whileAway = field.field();
            if (!releasedAway) {
                std::this_thread::sleep_for(4s);
                screenshot("streamed-other-window.png");
                sh("xdotool windowactivate --sync " + fieldWindow);
            }
        };
        const auto watched = speakWatching(speech_, field, true, away, 1, 20s);
        ASSERT_TRUE(other) << "nothing was typed before the switch\n" << readWholeFile(shell.deliveryLog());
        if (releasedAway) {
            // The release has been handled: the rest waits for the user's return.
            EXPECT_TRUE(eventually(
                [&] { return readWholeFile(shell.deliveryLog()).find("return delivery: armed") != std::string::npos; },
                60s))
                << readWholeFile(shell.deliveryLog());
            EXPECT_EQ(field.field(), whileAway) << "typed while its window was away";
            // Only what is in the field counts as delivered: the row filed while away holds it.
            std::optional<FiledRow> filed;
            EXPECT_TRUE(eventually([&] { return (filed = newestRow(shell.historyStore())).has_value(); }, 10s));
            if (filed) {
                // A blank typed ahead of a word that never came is the field's, not the row's.
                std::string typed = field.field();
                while (!typed.empty() && typed.back() == ' ') typed.pop_back();
                EXPECT_EQ(filed->delivered, typed);
            }
            sh("xdotool windowactivate --sync " + fieldWindow);
        }
        std::string last;
        std::optional<FiledRow> row;
        const bool landed = eventually(
            [&] {
                row = newestRow(shell.historyStore());
                return row && !row->delivered.empty() && (last = field.field()).find("morning") != std::string::npos;
            },
            20s);
        ASSERT_TRUE(landed) << "field: " << last << "\nrow: " << (row ? row->delivered : "(none)") << "\n"
                            << readWholeFile(shell.deliveryLog()) << shell.output();
        EXPECT_EQ(other->field(), "") << "a unit went into the other window";
        EXPECT_EQ(last.rfind(whileAway, 0), 0u) << last;
        EXPECT_EQ(last.find("  "), std::string::npos) << last;
        const std::string log = readWholeFile(shell.deliveryLog());
        if (releasedAway) {
            // What the dictation typed is its row's delivered text; the rest came back with the user.
            EXPECT_NE(log.find("return delivery: pasting"), std::string::npos) << log;
            EXPECT_EQ(last.rfind(row->delivered, 0), 0u) << last << "\n" << row->delivered;
            // The rest goes on where the typed text stopped, inside a word if need be.
            EXPECT_NE(last.find("Please send a report"), std::string::npos) << last;
            EXPECT_EQ(last.back(), '.') << last;
        } else {
            EXPECT_EQ(last, row->delivered);
            EXPECT_EQ(log.find("return delivery: armed"), std::string::npos) << log;
        }
        other.reset();
    }
}

// Continuous dictation, sentence after sentence with short breaths between them (about 5 s each;
// all twelve make a minute), as raw 16 kHz PCM for the microphone and as a WAV file for the whole
// decode: the sentences from `first` to before `end`.
std::pair<fs::path, fs::path> continuousDictation(const fs::path& folder, std::size_t first, std::size_t end) {
    const std::vector<std::string> all = {
        "please send the quarterly report to the finance team before friday afternoon",
        "we need twenty five percent more time to finish the new design for the website",
        "the meeting with the marketing department starts at nine in the morning on monday",
        "remember to book a table for six people at the italian restaurant near the station",
        "our customers asked for a simpler way to pay their invoices online every month",
        "the printer on the second floor is broken again so please use the one downstairs",
        "i will call the hotel tomorrow and ask whether they still have two rooms free",
        "the new colleague from berlin joins the team next week and needs a laptop",
        "please water the plants in the office while i am away on holiday in june",
        "the train to london was late this morning because of the heavy snow",
        "we should write down every question the customers ask during the workshop",
        "thank you all for your patience and have a wonderful weekend with your families"};
    const std::vector<std::string> sentences(all.begin() + static_cast<std::ptrdiff_t>(first),
                                             all.begin() + static_cast<std::ptrdiff_t>(std::min(end, all.size())));
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("minute" + std::to_string(i) + ".wav");
        if (!orvel::testsupport::fliteSpeech(sentences[i], wav.string())) return {};
        const fs::path padded = folder / ("minute-padded" + std::to_string(i) + ".wav");
        sh("sox '" + wav.string() + "' '" + padded.string() + "' pad 0 0.7");
        parts += " '" + padded.string() + "'";
    }
    const fs::path joined = folder / "minute.wav";
    const fs::path wav16 = folder / "minute16k.wav";
    const fs::path raw = folder / "minute.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" + wav16.string() + "' pad 0.8 1.0");
    sh("sox '" + wav16.string() + "' -t raw '" + raw.string() + "'");
    return {raw, wav16};
}

// What the recogniser makes of the whole recording, decoded at once outside the application.
std::string wholeDecode(const fs::path& wav) {
    const std::string command =
        std::string("'") + ORVEL_DECODE_PROGRAM + "' --backend pocketsphinx '" + wav.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The engine dies while the user dictates, `killAt` seconds into the speech (or at the release, when
// none): the application starts it anew, and the field ends with the whole dictation, as the whole
// decode of the same recording has it, equal to its row, without a notice. `sentences`: which of the
// dictation's sentences are spoken (as long as the kill needs before and after it); `lastWords`, words
// of the last ones, which came after the kill.
void engineKilledDuringALongDictation(const fs::path& scratch, std::optional<double> killAt,
                                      std::pair<std::size_t, std::size_t> sentences,
                                      std::vector<std::string> lastWords) {
    const auto [speech, wav] = continuousDictation(scratch, sentences.first, sentences.second);
    ASSERT_FALSE(speech.empty()) << "flite or sox failed";
    const std::size_t spoken = sentences.second - sentences.first;
    ASSERT_GE(fs::file_size(speech), spoken * 4u * 32000u);
    const std::string whole = wholeDecode(wav);
    ASSERT_GE(orvel::testsupport::plainWords(whole).size(), spoken * 9u) << whole;

    ShellProcess shell(scratch / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const std::string key = keyCode(XK_Alt_R);
    std::string typedAtKill;
    sh("xdotool keydown " + key);
    {
        PacedMicrophone microphone(speech);
        const auto start = std::chrono::steady_clock::now();
        while (!microphone.done()) {
            if (killAt && typedAtKill.empty() &&
                std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(*killAt)) {
                typedAtKill = field.field();
                ASSERT_FALSE(typedAtKill.empty()) << "nothing was typed before the engine was killed\n"
                                                  << readWholeFile(shell.deliveryLog());
                ASSERT_EQ(::kill(*engine, SIGKILL), 0);
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    std::this_thread::sleep_for(300ms);
    if (!killAt) {
        typedAtKill = field.field();
        ASSERT_FALSE(typedAtKill.empty()) << "nothing was typed by the release\n" << readWholeFile(shell.deliveryLog());
        ASSERT_EQ(::kill(*engine, SIGKILL), 0);
    }
    const std::string typedAtRelease = field.field();
    sh("xdotool keyup " + key);

    std::string last;
    std::optional<FiledRow> row;
    const bool landed = eventually(
        [&] {
            if (readWholeFile(shell.deliveryLog()).find("final delivery: streamed") == std::string::npos) return false;
            row = newestRow(shell.historyStore());
            return row && !row->delivered.empty() && (last = field.field()) == row->delivered;
        },
        kDeliveryLimit);
    screenshot(killAt ? "streamed-engine-killed-mid-dictation.png" : "streamed-engine-killed-at-release.png");
    ASSERT_TRUE(landed) << "field: " << last << "\nrow: " << (row ? row->delivered : "(none)") << "\n"
                        << readWholeFile(shell.deliveryLog()) << shell.output();
    const double errors = orvel::testsupport::wordErrorRate(whole, last);
    ::testing::Test::RecordProperty("wordsTypedWhenKilled",
                                    static_cast<int>(orvel::testsupport::plainWords(typedAtKill).size()));
    ::testing::Test::RecordProperty("wordsTypedByTheRelease",
                                    static_cast<int>(orvel::testsupport::plainWords(typedAtRelease).size()));
    ::testing::Test::RecordProperty("wordsInTheField", static_cast<int>(orvel::testsupport::plainWords(last).size()));
    ::testing::Test::RecordProperty("wordsOfTheWholeDecode",
                                    static_cast<int>(orvel::testsupport::plainWords(whole).size()));
    ::testing::Test::RecordProperty("wordErrorsAgainstTheWholeDecodePercent", static_cast<int>(errors * 100));
    EXPECT_EQ(last.rfind(typedAtKill, 0), 0u) << "the typed text was changed\n" << typedAtKill << "\n" << last;
    // The field's words are the live decoder's, the whole decode another reading of the same audio:
    // the two differ by a few words anywhere (7 % once in a run of the suite, five words apart, while
    // the words around the kill, bounded on their own below, were in the field).
    EXPECT_LE(errors, 0.08) << "field: " << last << "\nwhole decode: " << whole << "\n"
                            << readWholeFile(shell.deliveryLog());
    // A word lost at the kill is lost in the seconds around it, where a bound over the whole minute
    // would let a sentence go: the words the whole decode has from 4 s of speech before the last word
    // typed when the engine fell to 12 s after it (the speech the dead engine held and the new one
    // took up) are in the field, but for the odd one heard otherwise.
    const auto wholeWords = orvel::testsupport::plainWords(whole);
    const auto paired = orvel::testsupport::alignedWords(wholeWords, orvel::testsupport::plainWords(last));
    const auto typedWords = static_cast<long>(orvel::testsupport::plainWords(typedAtKill).size());
    std::size_t killedAt = 0;
    for (std::size_t i = 0; i < paired.size(); ++i)
        if (paired[i] >= 0 && paired[i] < typedWords) killedAt = i + 1;
    const double wordsPerSecond =
        static_cast<double>(wholeWords.size()) / (static_cast<double>(fs::file_size(speech)) / 32000.0);
    const std::size_t from = killedAt - std::min(killedAt, static_cast<std::size_t>(4 * wordsPerSecond));
    const std::size_t to = std::min(wholeWords.size(), killedAt + static_cast<std::size_t>(12 * wordsPerSecond));
    std::string missed;
    std::size_t missedCount = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (paired[i] >= 0) continue;
        ++missedCount;
        missed += " " + wholeWords[i];
    }
    ::testing::Test::RecordProperty("wordsAroundTheKill", static_cast<int>(to - from));
    ::testing::Test::RecordProperty("wordsMissedAroundTheKill", static_cast<int>(missedCount));
    EXPECT_GE(to - from, 8u) << "the seconds around the kill hold too few words to judge";
    EXPECT_LE(missedCount, 2u) << "words of the seconds around the kill missing from the field:" << missed
                               << "\ntyped at the kill: " << typedAtKill << "\nfield: " << last
                               << "\nwhole decode: " << whole;
    std::string lower = last;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string& word : lastWords)
        EXPECT_NE(lower.find(word), std::string::npos) << word << " missing: " << last;
    EXPECT_EQ(shell.output().find("didn't reach the cursor"), std::string::npos) << shell.output();
    // Killed while the key was held, the stream started again on the new engine and typing went on;
    // killed at the release, the rest came from the whole recording.
    const std::string log = readWholeFile(shell.deliveryLog());
    if (killAt) {
        EXPECT_GT(orvel::testsupport::plainWords(typedAtRelease).size(),
                  orvel::testsupport::plainWords(typedAtKill).size() + 20)
            << "typing did not go on while the key was held\n"
            << typedAtKill << "\n"
            << typedAtRelease << "\n"
            << log;
    }
    EXPECT_NE(log.find(killAt ? "stream: started again on the engine" : "— the rest comes from the whole recording"),
              std::string::npos)
        << log;
}

// Killed 15 s into 40 s of speech, well after the stream's opening: typing goes on for 25 s on the
// new engine. The sentences say no number, which the field has in figures and the whole decode in
// words.
TEST_F(StreamedDesktopTest, TheEngineKilledMidDictationLeavesTheFieldWithTheWholeDictation) {
    engineKilledDuringALongDictation(scratch_, 15.0, {3, 11}, {"holiday", "snow"});
}

// Killed at the release of 20 s of speech: the sentences the stream had not typed come from the
// whole recording.
TEST_F(StreamedDesktopTest, TheEngineKilledAtTheReleaseLeavesTheFieldWithTheWholeDictation) {
    engineKilledDuringALongDictation(scratch_, std::nullopt, {8, 12}, {"holiday", "snow", "workshop", "weekend"});
}

// The toggled recording key, the default input mode and the tone recogniser: a long dictation grows
// in the field while it records and ends equal to its row.
TEST_F(ShellDesktopTest, ALongStreamedDictationGrowsInTheFieldWhileItRecords) {
    const fs::path speech = longTones(scratch_);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 10 * 32000);
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "toggle"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const auto grown = nonEmpty(speakWatching(speech, field, false, nullptr, 1, 20s).seen);
    EXPECT_GE(grown.size(), 1u) << "nothing was typed while recording\n"
                                << readWholeFile(shell.deliveryLog()) << shell.output();
    for (std::size_t i = 1; i < grown.size(); ++i)
        EXPECT_EQ(grown[i].rfind(grown[i - 1], 0), 0u) << "the field did not only grow: " << grown[i];

    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: streamed") != std::string::npos; }, 30s))
        << readWholeFile(shell.deliveryLog());
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(eventually([&, delivered = row->delivered] { return field.field() == delivered; }, 10s))
        << field.field() << "\n"
        << row->delivered;
    EXPECT_EQ(row->delivered.rfind("hello world", 0), 0u) << row->delivered << "\n"
                                                          << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->delivered.substr(row->delivered.size() - 4), "more") << row->delivered;
    EXPECT_EQ(readWholeFile(shell.deliveryLog()).find("dictation cancelled"), std::string::npos);
}

// A press while a streamed dictation's end is still being decided (the recogniser slowed to a second
// a decode) cannot record: a toggled key has no hold to wait for, so the press is refused, the
// delivery log names it, and once the dictation's text is in the indicator says nothing was recorded.
TEST_F(ShellDesktopTest, APressBeforeAStreamedDictationEndsIsRefusedAndTheIndicatorSaysWhy) {
    const fs::path speech = longTones(scratch_);
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "toggle"})",
                       {"ORVEL_TONES_MODEL_DELAY_S=1"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto log = [&] { return readWholeFile(shell.deliveryLog()); };
    speakWatching(speech, field, false, nullptr, 1, 20s);
    ASSERT_TRUE(eventually([&] { return log().find("pill stage: transcribing") != std::string::npos; }, 10s)) << log();
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key + " keyup " + key);
    ASSERT_TRUE(eventually(
        [&] { return log().find("press refused: the last dictation is still transcribing") != std::string::npos; },
        10s))
        << log();
    // Shown alone, or beside another notice of the same dictation's end.
    const std::string notice =
        "Your press came before the last dictation's text was in, so nothing was recorded — press again";
    const auto shown = [&] {
        std::istringstream output(shell.output());
        for (std::string line; std::getline(output, line);)
            if (line.find("problem shown: ") != std::string::npos && line.find(notice) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(shown, kDeliveryLimit)) << log() << shell.output();
    screenshot("streamed-press-refused-before-the-end");
    const std::string delivery = log();
    EXPECT_LT(delivery.find("press refused"), delivery.find("final delivery: ")) << delivery;
    EXPECT_EQ(rows(shell.historyStore(), "SELECT COUNT(*) FROM ZTRANSCRIPTION"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(occurrences(shell.output(), notice), 1u) << shell.output();
}

TEST_F(ShellDesktopTest, WithTheWholeDictationModeNothingIsTypedBeforeTheEnd) {
    const fs::path speech = longTones(scratch_);
    ShellProcess shell(scratch_ / "home",
                       R"({"primaryRecordingShortcutMode": "toggle", "InputMode": "wholeDictation"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto watched = speakWatching(speech, field, false);
    for (const auto& text : watched.seen) EXPECT_TRUE(text.empty()) << text;
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, row->delivered);
    // The row is filed just before the delivery's last line is written.
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: whole-file") != std::string::npos; },
        10s))
        << readWholeFile(shell.deliveryLog());
    // No stream was asked for, let alone ended.
    EXPECT_EQ(shell.output().find("Streaming start requested"), std::string::npos) << shell.output();
    EXPECT_EQ(readWholeFile(shell.engineLog()).find("orvel-end:"), std::string::npos)
        << readWholeFile(shell.engineLog());
}

// The user's transcription server stops answering in the middle of a streamed dictation (the first
// sentence is already in the field). The key-up ends within the application's own wait for a
// decode, in a notice naming the setting as on the whole-file road, without asking the dead server
// for a final decode or for the whole recording again; the engine is never restarted. The engine is
// handed a short wait for the server; its own tests show the usual limit.
TEST_F(StreamedDesktopTest, AStreamWhoseSpeechServerStopsAnsweringEndsInANoticeNamingItsSetting) {
    std::atomic<bool> hanging{false}, letGo{false};
    orvel::testsupport::StubTranscriptionServer server("Hello there.", "Hello there.");
    struct LetGo {
        std::atomic<bool>& flag;
        ~LetGo() { flag = true; }
    } letGoAtTheEnd{letGo};  // destroyed before the server, which then ends its waiting replies
    const fs::path speech = speech_;
    // Each window is heard as the sentences said so far, so the stream commits them one by one.
    server.answerWith([&server](httplib::Response& res) {
        static const std::vector<std::string> said = {"Hello there.", " We need more time.", " Please send the report.",
                                                      " The meeting starts at nine.", " Thank you all."};
        const std::size_t heard = std::min(said.size(), 1 + server.requests().size() / 3);
        std::string text;
        for (std::size_t i = 0; i < heard; ++i) text += said[i];
        res.set_content(nlohmann::json{{"text", text}}.dump(), "application/json");
    });
    ShellProcess shell(
        scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
        {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url(), "ORVEL_SPEECH_SERVER_WAIT_S=3"});
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto watched = speakWatching(
        speech, field, true,
        [&] {
            hanging = true;
            server.answerWith([&letGo](httplib::Response& res) {
                while (!letGo) std::this_thread::sleep_for(50ms);
                res.status = 503;
            });
        },
        1, 20s);
    ASSERT_TRUE(hanging) << "nothing was typed before the server stopped answering (" << server.requests().size()
                         << " requests)\n"
                         << readWholeFile(shell.engineLog()) << shell.output();
    const std::string named =
        "The transcription server set by ORVEL_SPEECH_SERVER_URL failed: speech server "
        "ORVEL_SPEECH_SERVER_URL=" +
        server.url();
    EXPECT_TRUE(eventually([&] { return shell.output().find(named) != std::string::npos; }, kDeliveryLimit))
        << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_LT(std::chrono::steady_clock::now() - watched.keyUp, 45s) << "longer than the application's own wait";
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: streamed") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_EQ(log.find("whole-recording transcription"), std::string::npos) << log;
    const auto row = newestRow(shell.historyStore());
    ASSERT_TRUE(row);
    EXPECT_NE(row->text.find("Hello there"), std::string::npos) << row->text;
    EXPECT_EQ(::kill(*engine, 0), 0) << "the engine was restarted";
    EXPECT_EQ(shell.output().find("Forcing engine restart"), std::string::npos) << shell.output();
}

// --- The streamed road as a new user meets it ----------------------------------------------------

std::vector<std::string> lowerWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

class StreamedRoadTest : public StreamedDesktopTest {
protected:
    // Starts the application with the recogniser and the field window, and dictates `speech` into
    // the field with the key held: the field's text once it equals the filed row's delivered text.
    // The key stays down after the speech until the stream has typed, up to `waitForText` (see
    // speakWatching).
    std::optional<std::string> dictated(const std::string& home, const std::string& backend, const fs::path& speech,
                                        const std::string& finalLine = "final delivery: streamed",
                                        std::chrono::seconds waitForText = 20s) {
        shell_ = std::make_unique<orvel::testsupport::ShellProgram>(
            scratch_ / home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=" + backend});
        if (!shell_->waitForEngine(kEngineStartLimit)) return std::nullopt;
        field_ = std::make_unique<FieldWindow>();
        if (field_->line() != "ready") return std::nullopt;
        feed_ = speakWatching(speech, *field_, true, nullptr, 1, waitForText).feed;
        std::string last;
        std::optional<FiledRow> row;
        const bool landed = eventually(
            [&] {
                if (!shell_->deliveryLogHas(finalLine)) return false;
                row = newestRow(shell_->historyStore());
                return row && !row->delivered.empty() && (last = field_->field()) == row->delivered;
            },
            20s);
        if (!landed) return std::nullopt;
        return last;
    }
    std::string failure() {
        return feed_ + "\n" + (field_ ? field_->field() : std::string()) + "\n" +
               (shell_->deliveryLogText() + shell_->output()) + "\nengine:\n" + readWholeFile(shell_->engineLog());
    }
    std::unique_ptr<orvel::testsupport::ShellProgram> shell_;
    std::unique_ptr<FieldWindow> field_;
    std::string feed_;
};

// Speech without long pauses: the recogniser commits text that ends inside words and numbers, and
// each piece is typed while the key is held. No word of the speech reaches the field cut in two.
TEST_F(StreamedRoadTest, ContinuousSpeechLandsWithoutAWordCutInTwo) {
    const std::string spoken =
        "good morning everyone today we will meet the marketing team and we need twenty five "
        "percent more time for the presentation";
    const fs::path wav = scratch_ / "continuous.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(spoken, wav.string()));
    const fs::path raw = scratch_ / "continuous.raw";
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 1.5");
    const auto typed = dictated("home-continuous", "pocketsphinx", raw);
    screenshot("streamed-continuous-speech.png");
    ASSERT_TRUE(typed) << failure();
    RecordProperty("fieldText", *typed);
    // Without a unit that ended inside a word there was nothing to hold back, and the check below
    // would pass whatever the delivery does.
    ASSERT_TRUE(shell_->deliveryLogHas("planner: unit cut inside a word")) << "no unit ended inside a word\n"
                                                                           << failure();
    const auto spokenWords = lowerWords(spoken);
    const auto words = lowerWords(*typed);
    ASSERT_FALSE(words.empty());
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string joined = words[i] + words[i + 1];
        EXPECT_EQ(std::find(spokenWords.begin(), spokenWords.end(), joined), spokenWords.end())
            << "\"" << words[i] << " " << words[i + 1] << "\" is one spoken word cut in two: " << *typed;
    }
}

// The user says a sentence, pauses a second and says it again: the field has it twice.
TEST_F(StreamedRoadTest, ASentenceSaidTwiceIsTypedTwice) {
    const std::string sentence = "please send the invoice to the accounting office by the end of the week";
    const fs::path wav = scratch_ / "sentence.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(sentence, wav.string()));
    const fs::path paused = scratch_ / "sentence-paused.wav";
    sh("sox '" + wav.string() + "' '" + paused.string() + "' pad 0 1.0");
    const fs::path raw = scratch_ / "twice.raw";
    sh("sox '" + paused.string() + "' '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
       raw.string() + "' pad 0.8 1.5");
    const auto typed = dictated("home-twice", "pocketsphinx", raw);
    ASSERT_TRUE(typed) << failure();
    RecordProperty("fieldText", *typed);
    const double errors = orvel::testsupport::wordErrorRate(sentence + " " + sentence, *typed);
    RecordProperty("wordErrorsPercent", static_cast<int>(errors * 100));
    EXPECT_LE(errors, 0.06) << *typed << "\n" << failure();
    EXPECT_FALSE(shell_->deliveryLogHas("dedup: re-emitted chunk skipped")) << failure();
}

// The user stops to think while someone types nearby: a pause of an office's hum and a keyboard's
// clicks between two sentences keeps the words at both its ends, closes the first sentence, and the
// rest lands within a second of the release.
TEST_F(StreamedRoadTest, APauseFilledWithAKeyboardsClicksKeepsTheWordsAtItsSeams) {
    const std::vector<std::string> sentences = {"please send a report to michael jackson before friday",
                                                "we need more time to finish the new project"};
    std::vector<std::int16_t> pcm(12800, 0);
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = scratch_ / ("noisy-pause-" + std::to_string(i) + ".wav");
        ASSERT_TRUE(orvel::testsupport::fliteSpeech(sentences[i], wav.string()));
        const fs::path raw = scratch_ / ("noisy-pause-" + std::to_string(i) + ".raw");
        sh("sox '" + wav.string() + "' -t raw '" + raw.string() + "'");
        const std::string bytes = readWholeFile(raw);
        const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
        pcm.insert(pcm.end(), samples, samples + bytes.size() / 2);
        const auto noise = orvel::testsupport::roomNoise(i == 0 ? 12.0 : 1.5);
        pcm.insert(pcm.end(), noise.begin(), noise.end());
    }
    const fs::path raw = scratch_ / "noisy-pause.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    const auto typed = dictated("home-noisy-pause", "pocketsphinx", raw);
    ASSERT_TRUE(typed) << failure();
    RecordProperty("fieldText", *typed);
    EXPECT_LE(orvel::testsupport::wordErrorRate(sentences[0] + " " + sentences[1], *typed), 0.2) << *typed << "\n"
                                                                                                 << failure();
    std::string lower = *typed;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* seam : {"friday. ", " need "}) {
        EXPECT_NE(lower.find(seam), std::string::npos) << "\"" << seam << "\" lost: " << *typed;
    }
    const std::string marker = "Streaming stop complete: seconds=";
    const std::string log = shell_->output() + readWholeFile(shell_->home() / ".local/state/orvel/logs/orvel.log");
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LE(std::atof(log.c_str() + at + marker.size()), 1.0) << failure();
}

// The user dictates in a room with a fan: a steady hum 7 dB under the voice lies under the whole
// recording, pause and all. The pause is heard above the room's sound: the first sentence is closed,
// the words at both ends of the pause land, and the rest within a second of the release.
TEST_F(StreamedRoadTest, AHumUnderTheWholeDictationKeepsTheWordsAtThePausesSeams) {
    const std::vector<std::string> sentences = {"please send a report to michael jackson before friday",
                                                "we need more time to finish the new project"};
    std::vector<std::int16_t> pcm(12800, 0);
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = scratch_ / ("hum-" + std::to_string(i) + ".wav");
        ASSERT_TRUE(orvel::testsupport::fliteSpeech(sentences[i], wav.string()));
        const fs::path raw = scratch_ / ("hum-" + std::to_string(i) + ".raw");
        sh("sox '" + wav.string() + "' -t raw '" + raw.string() + "'");
        const std::string bytes = readWholeFile(raw);
        const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
        pcm.insert(pcm.end(), samples, samples + bytes.size() / 2);
        pcm.insert(pcm.end(), static_cast<std::size_t>((i == 0 ? 12.0 : 1.5) * 16000), 0);
    }
    pcm = orvel::testsupport::underAHum(pcm, -20.0, -27.0);
    const fs::path raw = scratch_ / "hum.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    const auto typed = dictated("home-hum", "pocketsphinx", raw);
    ASSERT_TRUE(typed) << failure();
    RecordProperty("fieldText", *typed);
    // The hum costs the recogniser a word or two, as it does the whole decode.
    EXPECT_LE(orvel::testsupport::wordErrorRate(sentences[0] + " " + sentences[1], *typed), 0.3) << *typed << "\n"
                                                                                                 << failure();
    std::string lower = *typed;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* seam : {"friday. ", " need "}) {
        EXPECT_NE(lower.find(seam), std::string::npos) << "\"" << seam << "\" lost: " << *typed;
    }
    const std::string marker = "Streaming stop complete: seconds=";
    const std::string log = shell_->output() + readWholeFile(shell_->home() / ".local/state/orvel/logs/orvel.log");
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LE(std::atof(log.c_str() + at + marker.size()), 1.0) << failure();
}

// Seconds of the day of the delivery log line that holds `head`, the first at or after `from`.
std::optional<std::pair<double, std::size_t>> stampOf(const std::string& log, const std::string& head,
                                                      std::size_t from = 0) {
    const auto at = log.find(head, from);
    if (at == std::string::npos) return std::nullopt;
    const auto line = log.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(log.c_str() + start, "%*4d-%*2d-%*2dT%d:%d:%lfZ", &hours, &minutes, &seconds) != 3)
        return std::nullopt;
    return std::make_pair(hours * 3600.0 + minutes * 60.0 + seconds, at);
}

// A dictation of a few seconds without a pause, as most are: its words are heard as they are spoken,
// so the final text follows the key-up as quickly as after a long dictation (the stream's own log
// line times it) and no audio is decoded again, at a window or at the end.
TEST_F(StreamedRoadTest, AShortContinuousDictationEndsWithinHalfASecondOfTheRelease) {
    const std::string spoken =
        "please send the quarterly report to michael jackson before friday afternoon so we can "
        "review it together";
    const fs::path wav = scratch_ / "short-continuous.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(spoken, wav.string()));
    const fs::path raw = scratch_ / "short-continuous.raw";
    // The key goes up soon after the last word, before a pause would close the speech.
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 0.05");
    const double seconds = static_cast<double>(fs::file_size(raw)) / 32000.0 - 0.85;
    ASSERT_GE(seconds, 5.5);
    ASSERT_LE(seconds, 9.5);
    // Typed live or, on a machine too busy for the stream to have typed by the release, pasted whole
    // from the stream's final: either way the user's text follows the key-up at once.
    const auto typed = dictated("home-short-continuous", "pocketsphinx", raw, "final delivery: ", 3s);
    ASSERT_TRUE(typed) << failure();
    const bool live = shell_->deliveryLogHas("final delivery: streamed");
    double releaseToFinal = 0;
    if (live) {
        const std::string marker = "Streaming stop complete: seconds=";
        const std::string log = shell_->output() + readWholeFile(shell_->home() / ".local/state/orvel/logs/orvel.log");
        const auto at = log.find(marker);
        ASSERT_NE(at, std::string::npos) << log;
        releaseToFinal = std::atof(log.c_str() + at + marker.size());
    } else {
        const std::string log = shell_->deliveryLogText();
        const auto stopped = stampOf(log, "capture: stopped");
        ASSERT_TRUE(stopped) << log;
        const auto pasted = stampOf(log, "paste: focus", stopped->second);
        ASSERT_TRUE(pasted) << log;
        releaseToFinal = pasted->first - stopped->first;
    }
    RecordProperty("speechSeconds", static_cast<int>(seconds * 1000));
    RecordProperty("typedLive", live ? "yes" : "no");
    RecordProperty("releaseToFinalTextMs", static_cast<int>(releaseToFinal * 1000));
    RecordProperty("fieldText", *typed);
    EXPECT_LE(releaseToFinal, 0.5) << (live ? "typed live\n" : "pasted whole from the stream's final\n") << failure();
    const std::string engineLog = readWholeFile(shell_->engineLog());
    // The final is the live decoder's: its last window, or, where the audio came slower than it was
    // spoken, the windows that had already heard all of it.
    EXPECT_TRUE(engineLog.find(" open=0 final") != std::string::npos ||
                engineLog.find("orvel-end: no final decode") != std::string::npos)
        << engineLog;
    EXPECT_EQ(engineLog.find("orvel-segments:"), std::string::npos) << engineLog;
    if (!live) {
        EXPECT_NE(engineLog.find("answered from its stream's final"), std::string::npos) << engineLog;
    }
    EXPECT_GE(lowerWords(*typed).size(), lowerWords(spoken).size() - 3) << *typed;
}

// Most dictations are a few words, said before the text-start delay: nothing is typed by the release
// and the recording takes the whole-file road, naming its stream. Its text is pasted within 0.3 s of
// the capture's stop, as quickly as a streamed dictation's rest, because the engine answers the
// recording from the final of the stream that has just heard it instead of decoding it again.
TEST_F(StreamedRoadTest, AShortDictationThatTypedNothingIsPastedWithinAFewTenthsOfTheCapturesStop) {
    const std::string spoken = "please call me back tomorrow morning";
    const fs::path wav = scratch_ / "short-phrase.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(spoken, wav.string()));
    const fs::path raw = scratch_ / "short-phrase.raw";
    // Half a second of silence after the last word; the key stays down up to 3 s longer (enough for a
    // stream running behind on a busy machine to have heard it all before the release).
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 0.5");
    const double seconds = static_cast<double>(fs::file_size(raw)) / 32000.0 - 1.3;
    ASSERT_GE(seconds, 1.5);
    ASSERT_LE(seconds, 3.0);
    const auto typed = dictated("home-short-phrase", "pocketsphinx", raw, "final delivery: whole-file", 3s);
    ASSERT_TRUE(typed) << failure();
    const std::string log = shell_->deliveryLogText();
    const auto stopped = stampOf(log, "capture: stopped");
    ASSERT_TRUE(stopped) << log;
    const auto pasted = stampOf(log, "paste: focus", stopped->second);
    ASSERT_TRUE(pasted) << log;
    const double stopToPaste = pasted->first - stopped->first;
    RecordProperty("speechSeconds", static_cast<int>(seconds * 1000));
    RecordProperty("captureStopToPasteMs", static_cast<int>(stopToPaste * 1000));
    RecordProperty("fieldText", *typed);
    // A microphone whose feed fell behind the speech says so here, beside the product's own figures.
    EXPECT_LE(stopToPaste, 0.3) << *typed << "\n" << feed_ << "\n" << log;
    EXPECT_GE(lowerWords(*typed).size(), lowerWords(spoken).size() - 1) << *typed;
    const std::string engineLog = readWholeFile(shell_->engineLog());
    EXPECT_NE(engineLog.find("answered from its stream's final"), std::string::npos) << feed_ << "\n" << engineLog;
    // The delivery log says how the road went: the stream ended beside the request, which named it
    // and was answered from its final.
    EXPECT_NE(log.find(" answered from its final"), std::string::npos) << log;
    EXPECT_TRUE(orvel::testsupport::eventually([&] {
        return shell_->deliveryLogText().find("whole-file road: the stream ended in ") != std::string::npos;
    })) << shell_->deliveryLogText();
}

// A word said again after the speaker's pause at a clause's end lands with the comma the pause means
// ('whatever you do, do not'), not cut to one copy.
TEST_F(StreamedRoadTest, AWordSaidAgainAfterAPauseLandsWithTheCommaThePauseMeans) {
    const fs::path first = scratch_ / "clause-1.wav";
    const fs::path second = scratch_ / "clause-2.wav";
    // flite's awb voice, the one the recogniser hears word for word here; its own quiet between the
    // halves is about a quarter of a second.
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("whatever you do", first.string(), "awb"));
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("do not press the red button", second.string(), "awb"));
    const fs::path raw = scratch_ / "clause.raw";
    sh("sox '" + first.string() + "' '" + second.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
       raw.string() + "' pad 0.8 0.5");
    const auto typed = dictated("home-clause-pause", "pocketsphinx", raw, "final delivery: ", 3s);
    ASSERT_TRUE(typed) << failure();
    EXPECT_EQ(*typed, "Whatever you do, do not press the red button.") << failure();
}

// Learning from the streamed road: the user corrects a word of a streamed dictation in the field;
// the rule is written to the dictionary and the banner offers Undo, which takes it back.
TEST_F(StreamedRoadTest, ACorrectionOfAStreamedDictationIsLearnedWithABannerAndUndo) {
    const auto typed = dictated("home-learning", "test-tones", longTones(scratch_));
    ASSERT_TRUE(typed) << failure();
    auto& shell = *shell_;
    auto& field = *field_;
    const auto at = typed->find("quick brown");
    ASSERT_NE(at, std::string::npos) << *typed;
    // As the user would: the caret after "quick brown", the two words taken out, one typed in.
    std::string keys = "xdotool key --delay 40 ctrl+End";
    for (std::size_t i = at + 11; i < typed->size(); ++i) keys += " Left";
    for (int i = 0; i < 11; ++i) keys += " BackSpace";
    sh(keys);
    sh("xdotool type --delay 40 Quickbrown");
    std::string corrected = *typed;
    corrected.replace(at, 11, "Quickbrown");
    ASSERT_TRUE(eventually([&] { return field.field() == corrected; }, 10s)) << field.field();
    std::this_thread::sleep_for(2500ms);
    sh("xdotool key --delay 40 ctrl+a BackSpace");

    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("banner shown frame="); }, 20s))
        << (shell.deliveryLogText() + shell.output());
    EXPECT_EQ(
        rows((shell.dataFolder() / "dictionary.store"), "SELECT original_text, replacement_text FROM word_replacement"),
        (std::vector<std::string>{"quick brown|Quickbrown"}));
    std::this_thread::sleep_for(500ms);
    screenshot("streamed-learned-banner.png");
    const auto banner = geometry("search --name 'Orvel learned term'");
    ASSERT_TRUE(banner);
    sh("xdotool mousemove " + std::to_string(banner->x + banner->width - 44) + " " +
       std::to_string(banner->y + banner->height / 2) + " sleep 0.3 click 1");
    EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("learning: undo removed 1"); }, 10s))
        << (shell.deliveryLogText() + shell.output());
    EXPECT_TRUE(rows((shell.dataFolder() / "dictionary.store"), "SELECT * FROM word_replacement").empty());
}

}  // namespace

// Streamed sentences polished in place while the dictation goes on: three spoken sentences with
// pauses (the recogniser closes a sentence where the speaker paused), and a polish server behind the
// engine that answers each request with its words capitalised, so two capitalised words in a row in
// the field were swapped in after they were typed raw. The key is held throughout, as on the
// default road.
namespace {

fs::path spokenSentences(const fs::path& folder) {
    const std::vector<std::string> sentences = {"the weather is very nice today",
                                                "we need twenty five percent more time",
                                                "please send the report tomorrow morning"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("sentence" + std::to_string(i) + ".wav");
        if (!orvel::testsupport::fliteSpeech(sentences[i], wav.string())) return {};
        const fs::path paused = folder / ("paused" + std::to_string(i) + ".wav");
        sh("sox '" + wav.string() + "' '" + paused.string() + "' pad 0 1.5");
        parts += " '" + paused.string() + "'";
    }
    const fs::path joined = folder / "sentences.wav";
    const fs::path raw = folder / "sentences.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    // The pauses are lifted off digital zero, which the recorder would take for a capture dropout.
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() +
       "' pad 0.6 2 dcshift 0.0001");
    return raw;
}

// Two words in a row that both open with a capital ("I" aside): only the polish writes that here.
bool hasCapitalisedPair(const std::string& text) {
    std::istringstream words(text);
    std::string previous, word;
    auto capital = [](const std::string& w) { return w.size() > 1 && w[0] >= 'A' && w[0] <= 'Z'; };
    while (words >> word) {
        if (capital(previous) && capital(word)) return true;
        previous = word;
    }
    return false;
}

std::string capitalisedWords(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i)
        if ((i == 0 || out[i - 1] == ' ') && out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return out;
}

// The transcript of a polish request, as the polish prompt wraps it.
std::string transcriptOf(const std::string& body) {
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("messages")) return {};
    std::string user;
    for (const auto& message : request["messages"])
        if (message.value("role", "") == "user") user = message.value("content", "");
    const std::string open = "<TRANSCRIPT>\n", close = "\n</TRANSCRIPT>";
    const auto from = user.rfind(open);
    const auto to = user.rfind(close);
    if (from == std::string::npos || to == std::string::npos || to < from + open.size()) return user;
    return user.substr(from + open.size(), to - from - open.size());
}

// The shell's environment for a streamed dictation on PocketSphinx polished by the stub server.
std::vector<std::string> streamedOnPocketSphinxPolishedBy(const orvel::testsupport::StubChatServer& server) {
    return {"ORVEL_SPEECH_BACKEND=pocketsphinx",
            "ORVEL_POLISH_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port())};
}

}  // namespace

TEST_F(ShellDesktopTest, StreamedSentencesArePolishedInPlaceWhileDictatingAndTheRowEqualsTheField) {
    // The first answer waits until the test has seen the raw sentence in the field.
    std::atomic<bool> firstAnswerMayGo{false};
    orvel::testsupport::StubChatServer server;
    server.answerWith([&firstAnswerMayGo](const std::string& body) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!firstAnswerMayGo && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        return capitalisedWords(transcriptOf(body));
    });
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "needs flite and sox";
    const fs::path speech = spokenSentences(scratch_);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 10 * 32000);
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       streamedOnPocketSphinxPolishedBy(server));
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    // The key is held while the microphone hears the sentences; the field is read every 250 ms.
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key);
    std::vector<std::string> seen;
    std::string rawSentence;
    bool shotInPlace = false;
    {
        PacedMicrophone microphone(speech);
        while (!microphone.done()) {
            const std::string now = field.field();
            if (seen.empty() || now != seen.back()) seen.push_back(now);
            if (!firstAnswerMayGo && !server.requests().empty() && !now.empty()) {
                rawSentence = now;  // a sentence is being polished: what stands in the field is raw
                firstAnswerMayGo = true;
            }
            if (!shotInPlace && hasCapitalisedPair(now)) {
                shotInPlace = true;
                screenshot("streamed-polished-in-place.png");
            }
            std::this_thread::sleep_for(250ms);
        }
    }
    std::this_thread::sleep_for(300ms);
    sh("xdotool keyup " + key);
    firstAnswerMayGo = true;
    screenshot("streamed-polished-at-release.png");

    // While recording, a sentence stood raw in the field and then capitalised in its place.
    const std::string log = readWholeFile(shell.deliveryLog());
    std::string snapshots;
    for (const auto& text : seen) snapshots += "  [" + text + "]\n";
    ASSERT_FALSE(rawSentence.empty()) << "no sentence was sent to the polish while recording\n"
                                      << snapshots << log << shell.output();
    EXPECT_FALSE(hasCapitalisedPair(rawSentence)) << rawSentence;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), hasCapitalisedPair))
        << "no sentence was swapped while recording\n"
        << snapshots << log;
    EXPECT_NE(log.find("deliver: sentence chars="), std::string::npos) << log;

    // Once the remainder is polished too, the field and the filed row agree.
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: streamed") != std::string::npos; }, 30s))
        << readWholeFile(shell.deliveryLog());
    std::optional<FiledRow> row;
    std::string typed;
    EXPECT_TRUE(eventually(
        [&] {
            row = newestRow(shell.historyStore());
            typed = field.field();
            return row && !typed.empty() && row->delivered == typed && typed == capitalisedWords(typed);
        },
        20s))
        << "row: " << (row ? row->delivered : "none") << "\nfield: " << typed << "\n"
        << readWholeFile(shell.deliveryLog());
    EXPECT_NE(typed.find("Weather"), std::string::npos) << typed;
    EXPECT_EQ(readWholeFile(shell.deliveryLog()).find("dictation cancelled"), std::string::npos);
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
    screenshot("streamed-polished-final.png");
}

// A key pressed after the release keeps the finish-time polish from replacing the end: the polish
// server holds its answers after the release until the key is down, the end stays as typed with
// the user's key after it, and the row keeps what the dictation typed.
TEST_F(ShellDesktopTest, AKeyPressedAfterTheReleaseKeepsTheFinishPolishFromReplacingTheEnd) {
    std::atomic<bool> released{false}, mayAnswer{false};
    std::atomic<int> heldAfterRelease{0};
    orvel::testsupport::StubChatServer server;
    server.answerWith([&](const std::string& body) {
        if (released) ++heldAfterRelease;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (released && !mayAnswer && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        return capitalisedWords(transcriptOf(body));
    });
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "needs flite and sox";
    // Two sentences, the key let go right after the second: its end is still to come at the release.
    const std::vector<std::string> sentences = {"the weather is very nice today",
                                                "we need twenty five percent more time"};
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = scratch_ / ("sentence" + std::to_string(i) + ".wav");
        ASSERT_TRUE(orvel::testsupport::fliteSpeech(sentences[i], wav.string()));
    }
    const fs::path first = scratch_ / "sentence0.wav", padded = scratch_ / "padded0.wav";
    sh("sox '" + first.string() + "' '" + padded.string() + "' pad 0 1.5");
    const fs::path raw = scratch_ / "two.raw";
    sh("sox '" + padded.string() + "' '" + (scratch_ / "sentence1.wav").string() +
       "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.6 0.2 dcshift 0.0001");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       streamedOnPocketSphinxPolishedBy(server));
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key);
    {
        PacedMicrophone microphone(raw);
        while (!microphone.done()) std::this_thread::sleep_for(100ms);
    }
    released = true;
    sh("xdotool keyup " + key);
    // The finish polish starts right after the landing of the last paste has been checked; the key
    // comes well inside its 3 s window.
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("verify pass (chars=") != std::string::npos; }, 30s))
        << readWholeFile(shell.deliveryLog());
    ASSERT_TRUE(eventually([&] { return heldAfterRelease > 0; }, 10s)) << "no polish was asked for after the release\n"
                                                                       << readWholeFile(shell.deliveryLog());
    sh("xdotool type --delay 0 x");
    // The key has reached the desktop before the answer may come.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string now = field.field();
            return !now.empty() && now.back() == 'x';
        },
        10s))
        << field.field();
    const std::size_t pastesBeforeAnswer = occurrences(readWholeFile(shell.deliveryLog()), "paste: focus");
    mayAnswer = true;

    // The finish polish stands down, whichever it notices first: the key, or the field no longer
    // ending with the dictation. Either way nothing is re-pasted.
    std::string log;
    ASSERT_TRUE(eventually(
        [&] {
            log = readWholeFile(shell.deliveryLog());
            return log.find("finish polish abandoned: he pressed a key or clicked after the final delivery") !=
                       std::string::npos ||
                   log.find("finish polish refused: the field no longer ends with this dictation") != std::string::npos;
        },
        10s))
        << log;
    std::optional<FiledRow> row;
    std::string typed;
    ASSERT_TRUE(eventually(
        [&] {
            row = newestRow(shell.historyStore());
            typed = field.field();
            return row && !row->delivered.empty() && typed == row->delivered + "x";
        },
        10s))
        << "row: " << (row ? row->delivered : "none") << "\nfield: " << typed << "\n"
        << readWholeFile(shell.deliveryLog());
    // The end was not replaced: the second sentence stands as typed, his key after it, nothing pasted.
    EXPECT_NE(typed.find("need"), std::string::npos) << typed;
    EXPECT_EQ(occurrences(readWholeFile(shell.deliveryLog()), "paste: focus"), pastesBeforeAnswer)
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(field.field(), typed);
    screenshot("streamed-finish-polish-abandoned.png");
}
