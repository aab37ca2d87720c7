// Dictations in a real room on a test desktop, through the application and the real recogniser at
// speaking pace, held and toggled: a fan's hum under the whole dictation, music or a keyboard's clicks
// in a long pause keep every word the whole decode keeps and close every sentence, and a recording
// through a second, quieter microphone after dictations in other voices is heard as on its own.

#include "app/shell/tests/desktop/shell_end_to_end.h"
#include "testsupport/room_noise.h"

using namespace orvel::shell::endtoend;

namespace roomsound {

// `text` said by flite's `voice`, as 16 kHz samples.
std::vector<std::int16_t> spoken(const fs::path& folder, const std::string& text, const std::string& voice = "slt") {
    static int made = 0;
    const fs::path wav = folder / ("said-" + std::to_string(++made) + ".wav");
    if (!orvel::testsupport::fliteSpeech(text, wav.string(), voice)) return {};
    const fs::path raw = folder / ("said-" + std::to_string(made) + ".raw");
    sh("sox '" + wav.string() + "' -t raw '" + raw.string() + "'");
    const std::string bytes = readWholeFile(raw);
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
    return {samples, samples + bytes.size() / 2};
}

fs::path written(const fs::path& path, const std::vector<std::int16_t>& pcm) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return path;
}

void append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class RoomSoundTest : public ShellDesktopTest {
protected:
    void SetUp() override {
        ShellDesktopTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists("/usr/share/pocketsphinx/model/en-us"))
            GTEST_SKIP() << "the recogniser's model is not installed";
    }

    void start(const std::string& home, const std::string& mode) {
        shell_ = std::make_unique<orvel::testsupport::ShellProgram>(
            scratch_ / home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": ")" + mode +
                                                                R"("})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=pocketsphinx"});
        ASSERT_TRUE(shell_->waitForEngine(kEngineStartLimit)) << shell_->output();
        field_ = std::make_unique<orvel::testsupport::QtFieldWindow>();
        ASSERT_EQ(field_->line(), "ready");
        holding_ = mode == "hold";
    }

    // Dictates `speech` at speaking pace: the key held throughout, or tapped at both ends. The newest
    // filed row's delivered text once it is the `rows`-th and the field ends with it.
    std::optional<std::string> dictate(const fs::path& speech, std::size_t rows = 1) {
        // As a user who waits for the last dictation to be done before the next.
        eventually([&] {
            const std::string log = shell_->deliveryLogText();
            const auto at = log.rfind("pill stage: ");
            return at == std::string::npos || log.compare(at + 12, 4, "idle") == 0;
        });
        const std::string key = keyCode(XK_Alt_R);
        sh("xdotool keydown " + key + (holding_ ? "" : " keyup " + key));
        {
            PacedMicrophone microphone(speech);
            microphone.waitUntilDone();
            feed_ = microphone.describeLag();
        }
        std::this_thread::sleep_for(300ms);  // the user lets go a moment after the last word
        sh(holding_ ? "xdotool keyup " + key : "xdotool keydown " + key + " keyup " + key);
        std::string last;
        const bool landed = eventually(
            [&] {
                if (occurrences(shell_->deliveryLogText(), "final delivery: ") < rows) return false;
                const auto row = newestRow(shell_->historyStore());
                if (!row || row->delivered.empty()) return false;
                const std::string field = field_->field();
                last = row->delivered;
                return field.size() >= last.size() && field.compare(field.size() - last.size(), last.size(), last) == 0;
            },
            kDeliveryLimit);
        if (!landed) return std::nullopt;
        return last;
    }

    // The application log's figures from the key-up to the final text, the last dictation's.
    double stopSeconds() const {
        const std::string marker = "Streaming stop complete: seconds=";
        const std::string log = shell_->output();
        const auto at = log.rfind(marker);
        return at == std::string::npos ? -1 : std::atof(log.c_str() + at + marker.size());
    }

    // What the recogniser makes of the whole recording at once, outside the application.
    static std::string wholeDecode(const fs::path& raw) {
        const fs::path wav = fs::path(raw).replace_extension(".wav");
        sh("sox -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' '" + wav.string() + "'");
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

    std::string failure() const {
        return feed_ + "\n" + (field_ ? field_->field() : std::string()) + "\n" + shell_->deliveryLogText() +
               shell_->output() + "\nengine:\n" + readWholeFile(shell_->engineLog());
    }

    std::unique_ptr<orvel::testsupport::ShellProgram> shell_;
    std::unique_ptr<orvel::testsupport::QtFieldWindow> field_;
    bool holding_ = true;
    std::string feed_;
};

// Sentence ends in `text`.
std::size_t sentenceEnds(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == '.' || c == '?' || c == '!'; }));
}

// Three sentences said at -20 dB with a long pause after the first and a short one after the second,
// the room's sound under the whole or in the long pause, held and toggled. Each final is the stream's
// own, with every word the whole decode of the same recording keeps (the recogniser may make a
// syllable of the music, as the whole decode does) and all three sentences closed.
TEST_F(RoomSoundTest, TheRoomsSoundKeepsEveryWordTheWholeDecodeKeepsAndClosesEverySentence) {
    enum class Sound { hum, music, clicks };
    struct Case {
        const char* name;
        const char* mode;
        Sound sound;
        double decibels;      // the hum's or the music's root mean square
        double pauseSeconds;  // after the first sentence
    };
    const Case cases[] = {
        // A fan 15 dB under the voice: every frame was loud enough to count as speech.
        {"hum-35-hold", "hold", Sound::hum, -35.0, 15.0},
        {"hum-27-toggle", "toggle", Sound::hum, -27.0, 15.0},
        // Decaying chords through the pause swallowed the first words after it.
        {"music-toggle", "toggle", Sound::music, -35.0, 15.0},
        // Someone typing through 40 s of thought: the final is the stream's, at once.
        {"clicks-toggle", "toggle", Sound::clicks, 0.0, 40.0},
    };
    const std::vector<std::string> sentences = {"please send a report to michael jackson before friday",
                                                "please bring the sales charts and the budget to the meeting",
                                                "we need more time to finish the new project"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> pcm(12800, 0);
        append(pcm, spoken(scratch_, sentences[0]));
        const std::size_t pause = pcm.size();
        pcm.resize(pause + static_cast<std::size_t>(c.pauseSeconds * 16000));
        append(pcm, spoken(scratch_, sentences[1]));
        pcm.resize(pcm.size() + 2 * 16000);
        append(pcm, spoken(scratch_, sentences[2]));
        pcm.resize(pcm.size() + 24000);
        switch (c.sound) {
            case Sound::hum: pcm = orvel::testsupport::underAHum(pcm, -20.0, c.decibels); break;
            case Sound::music:
                pcm = orvel::testsupport::speechAt(pcm, -20.0,
                                                   orvel::testsupport::musicSamples(c.pauseSeconds, c.decibels), pause);
                break;
            case Sound::clicks:
                pcm = orvel::testsupport::speechAt(pcm, -20.0, orvel::testsupport::roomNoiseSamples(c.pauseSeconds),
                                                   pause);
                break;
        }
        const fs::path raw = written(scratch_ / (std::string(c.name) + ".raw"), pcm);
        const std::string whole = wholeDecode(raw);
        ASSERT_GE(orvel::testsupport::plainWords(whole).size(), 20u) << whole;
        start(std::string("home-") + c.name, c.mode);
        const auto typed = dictate(raw);
        ASSERT_TRUE(typed) << failure();
        RecordProperty(std::string(c.name) + "-text", *typed);
        RecordProperty(std::string(c.name) + "-releaseToFinalMs", static_cast<int>(stopSeconds() * 1000));
        EXPECT_LE(orvel::testsupport::wordsLeftOut(whole, *typed), 1u)
            << "typed: " << *typed << "\nwhole: " << whole << "\n"
            << failure();
        EXPECT_GE(sentenceEnds(*typed), 3u) << *typed;
        EXPECT_TRUE(shell_->deliveryLogHas("final delivery: streamed")) << failure();
        EXPECT_EQ(shell_->output().find("Streaming final text incomplete"), std::string::npos) << failure();
        shell_.reset();
        field_.reset();
    }
}

// The user's own voice through a headset (300-3400 Hz, 14 dB quieter than the other microphone), on a
// fresh engine and again after three dictations in other voices: the second time it is heard as the
// first, not through the voices before it.
TEST_F(RoomSoundTest, ARecordingThroughASecondMicrophoneAfterOtherVoicesIsHeardAsOnAFreshEngine) {
    std::vector<std::int16_t> pcm(8000, 0);
    append(pcm, spoken(scratch_, "please send a report to michael jackson before friday"));
    pcm.resize(pcm.size() + 24000);
    const fs::path plain = written(scratch_ / "headset-full.raw", pcm);
    const fs::path headset = scratch_ / "headset.raw";
    sh("sox -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + plain.string() + "' -t raw '" + headset.string() +
       "' sinc 300-3400 gain -14");
    start("home-headset", "hold");
    const auto fresh = dictate(headset, 1);
    ASSERT_TRUE(fresh) << failure();
    // The headset is hard to hear, even for a fresh engine; the names come through.
    ASSERT_NE(lower(*fresh).find("michael jackson"), std::string::npos) << failure();
    std::size_t rows = 1;
    for (const char* voice : {"awb", "kal", "rms"}) {
        std::vector<std::int16_t> other(8000, 0);
        append(other, spoken(scratch_, "the team in the north office finished the warehouse", voice));
        other.resize(other.size() + 24000);
        ASSERT_TRUE(dictate(written(scratch_ / (std::string(voice) + ".raw"), other), ++rows)) << failure();
    }
    const auto after = dictate(headset, ++rows);
    ASSERT_TRUE(after) << failure();
    RecordProperty("freshText", *fresh);
    RecordProperty("afterOtherVoicesText", *after);
    const auto words = orvel::testsupport::plainWords(*fresh);
    EXPECT_LE(orvel::testsupport::wordErrorRate(*fresh, *after) * static_cast<double>(words.size()), 1.0)
        << "fresh: " << *fresh << "\nafter three other voices: " << *after << "\n"
        << failure();
}

}  // namespace roomsound
