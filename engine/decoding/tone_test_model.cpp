/*
 * A test model that hears sine tones instead of speech, giving repeatable answers without real
 * model files. Each vocabulary word has its own frequency: synthesizeTones writes words as tones,
 * heardWords finds them again, and renderTones turns them into text. That text is reached directly
 * through transcribe, or token by token through encodeAudio, build_prompt and startAnswer, where
 * ToneAnswerDecoder works out the answer at prefill and then follows it. Text tokens are plain
 * bytes shifted by kToneByteBase. The package and its models share one ToneTestControls, which
 * counts calls, keeps the last context and language, and asks for delays or failures.
 */
#include "engine/decoding/tone_test_model.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "engine/decoding/openai_server_post.h"
#include "engine/decoding/wav_io.h"

namespace orvel::engine::decoding {
namespace {

constexpr std::size_t kFrameSamples = 320;  // 20 ms
// A sine's RMS is about 0.707 of its amplitude, so a tone needs an amplitude of about 0.0283 to
// count as voiced.
constexpr float kVoicedRms = 0.02f;         // quieter frames are silence
constexpr std::size_t kMinWordFrames = 3;   // runs shorter than 60 ms are clicks, not words

// Goertzel's recurrence measures the power at a single frequency with two state values instead of
// a full transform. The result is not divided by the length, so powers compare only over the same
// samples.
double goertzelPower(std::span<const float> samples, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kToneSampleRate;
    const double coeff = 2.0 * std::cos(w);
    double sPrev = 0.0, sPrev2 = 0.0;
    for (float x : samples) {
        const double s = x + coeff * sPrev - sPrev2;
        sPrev2 = sPrev;
        sPrev = s;
    }
    return sPrev2 * sPrev2 + sPrev * sPrev - coeff * sPrev * sPrev2;
}

// UTF-8 characters from U+3000 on start with byte 0xE3 or higher; 你 starts with 0xE4. Only the
// first byte counts, and the cast is needed because a plain char may be signed.
bool isHanWord(const std::string& word) { return !word.empty() && static_cast<unsigned char>(word[0]) >= 0xE3; }

// The vocabulary entries heard in the samples, in order.
std::vector<const ToneWord*> heardWords(std::span<const float> samples) {
    // The pointers lead into the static vocabulary, so they stay valid after the return.
    std::vector<const ToneWord*> heard;
    std::size_t run_start = 0;
    std::size_t runFrames = 0;
    // Names the finished run after the vocabulary tone with the most power in it; `end` is the
    // first sample after the run. Two tones with no silent frame between them form one run and
    // give one word.
    auto closeRun = [&](std::size_t end) {
        if (runFrames >= kMinWordFrames) {
            const auto run = samples.subspan(run_start, end - run_start);
            const ToneWord* best = nullptr;
            double bestPower = 0.0;
            for (const ToneWord& w : toneVocabulary()) {
                const double p = goertzelPower(run, w.hz);
                if (best == nullptr || p > bestPower) {
                    best = &w;
                    bestPower = p;
                }
            }
            if (best != nullptr) heard.push_back(best);
        }
        // Reset for runs that were too short as well, so that the next voiced frame sets a new
        // start.
        runFrames = 0;
    };
    // Samples that do not fill a last frame are ignored: 1000 samples make 3 frames and leave 40
    // over.
    const std::size_t frames = samples.size() / kFrameSamples;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto frame = samples.subspan(f * kFrameSamples, kFrameSamples);
        double energy = 0.0;
        for (float x : frame) energy += static_cast<double>(x) * x;
        const bool voiced = std::sqrt(energy / kFrameSamples) >= kVoicedRms;
        if (voiced) {
            if (runFrames == 0) run_start = f * kFrameSamples;
            ++runFrames;
        } else if (runFrames > 0) {
            closeRun(f * kFrameSamples);
        }
    }
    // Audio that ends while a tone still sounds has no silent frame to close the run.
    if (runFrames > 0) closeRun(frames * kFrameSamples);
    return heard;
}

// A blank goes between two words unless both are Han: 你好 and 世界 join as 你好世界, while hello and 世界
// give "hello 世界".
std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && !(isHanWord(words[i - 1]) && isHanWord(words[i]))) text.push_back(' ');
        text += words[i];
    }
    return text;
}

// Reads the ids from `from` up to but not including `to`, stopping at the list's end. Ids outside
// the byte range add nothing, and the bytes may end in the middle of a character.
std::string bytesOf(const TokenIds& ids, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to && i < ids.size(); ++i) {
        if (ids[i] >= kToneByteBase && ids[i] < static_cast<std::int32_t>(kToneVocabularySize)) {
            bytes.push_back(static_cast<char>(ids[i] - kToneByteBase));
        }
    }
    return bytes;
}

// Prompt layout: kPromptStart, one kPromptAudio per audio position, kPromptContext, the context's
// bytes, kPromptEnd.
constexpr std::int32_t kPromptStart = 8;
constexpr std::int32_t kPromptAudio = 9;
constexpr std::int32_t kPromptContext = 10;
constexpr std::int32_t kPromptEnd = 11;
constexpr std::size_t kSamplesPerPosition = 640;  // 40 ms
// Stays the highest score under the default repetition penalty: 10 / 1.2 is about 8.3, still above
// the 0 of the other tokens, so a text may repeat its bytes.
constexpr float kChosenLogit = 10.0f;

// Carries the samples through unchanged, because the decoder does the listening itself.
class ToneEncodedAudio final : public EncodedAudio {
public:
    explicit ToneEncodedAudio(std::vector<float> samples) : samples(std::move(samples)) {}
    // 16000 samples give 25 positions; audio shorter than one position still gets 1.
    std::size_t positions() const override { return std::max<std::size_t>(1, samples.size() / kSamplesPerPosition); }
    std::vector<float> samples;
};

// Follows the answer the audio calls for: the rendered text of the header's language when the answer
// was started with a header, else the model's own reading with a header of its choosing.
class ToneAnswerDecoder final : public AnswerDecoder {
public:
    ToneAnswerDecoder(ToneTestModel& model, std::vector<float> samples) : model_(model), samples_(std::move(samples)) {}

    // Works out the complete answer in advance; step only moves along it, so prefill has to come
    // first.
    Logits prefill(const TokenIds& promptIds, const TokenIds& answer) override {
        const auto open = std::find(promptIds.begin(), promptIds.end(), kPromptContext);
        const auto close = std::find(promptIds.begin(), promptIds.end(), kPromptEnd);
        if (open != promptIds.end() && close != promptIds.end() && open < close) {
            const std::string context =
                bytesOf(TokenIds(open + 1, close), 0, static_cast<std::size_t>(close - open - 1));
            // A prompt with nothing between its context markers leaves context_ unset, as if no
            // context had been given.
            if (!context.empty()) context_ = context;
        }
        answer_ = answer;
        offset_ = promptIds.size() + answer.size();
        const auto marker = std::find(answer_.begin(), answer_.end(), kToneTextToken);
        if (!answer_.empty() && answer_[0] == kToneLanguageToken && marker != answer_.end()) {
            const std::string language =
                text::trim(bytesOf(answer_, 1, static_cast<std::size_t>(marker - answer_.begin())));
            // The index of the first body token. For the header of " Chinese" the text marker
            // stands at 9, after the language marker and eight bytes, so this is 10.
            headerEnd_ = static_cast<std::size_t>(marker - answer_.begin()) + 1;
            // Only the exact name "Chinese" selects the pinned spellings. The body is built from
            // its beginning, including the part that forced tokens may already cover.
            body_ = model_.encode(renderTones(samples_, context_, language == "Chinese"));
        } else {
            const std::string text = renderTones(samples_, context_, false);
            const std::u32string u = text::toU32(text);
            // Compares Han characters with Latin words: "hello 世界" has two against one and gets a
            // Chinese header. A tie or an empty text gets an English one.
            int han = 0, latin = 0;
            bool inWord = false;
            for (char32_t ch : u) {
                han += text::CharacterClass::isHanScript(ch);
                const bool letter = ch < 0x80 && std::isalpha(static_cast<int>(ch));
                latin += letter && !inWord;
                inWord = letter;
            }
            natural_ = {kToneLanguageToken};
            const TokenIds name = model_.encode(han > latin ? " Chinese" : " English");
            natural_.insert(natural_.end(), name.begin(), name.end());
            natural_.push_back(kToneTextToken);
            const TokenIds body = model_.encode(text);
            natural_.insert(natural_.end(), body.begin(), body.end());
            // The end token is part of the planned answer, so following it to the end also
            // finishes the decode.
            natural_.push_back(kToneEndToken);
        }
        return nextLogits();
    }

    Logits step(std::int32_t token) override {
        answer_.push_back(token);
        ++offset_;
        return nextLogits();
    }

    std::size_t offset() const override { return offset_; }

private:
    Logits nextLogits() const {
        // Stands when the planned text is used up or the answer has left it, so that the decode
        // loop stops.
        std::int32_t next = kToneEndToken;
        if (headerEnd_) {
            // After a header only the count matters: with headerEnd_ at 10 and 13 tokens in the
            // answer, body_[3] comes next, whatever the earlier body tokens were.
            const std::size_t at = answer_.size() - *headerEnd_;
            if (at < body_.size()) next = body_[at];
        } else if (answer_.size() < natural_.size() && std::equal(answer_.begin(), answer_.end(), natural_.begin())) {
            // Here the answer so far must equal the start of the planned one token for token; a
            // single different token leads to the end token.
            next = natural_[answer_.size()];
        }
        Logits logits(kToneVocabularySize, 0.0f);
        logits[static_cast<std::size_t>(next)] = kChosenLogit;
        return logits;
    }

    // Held by reference, so the model must outlive its decoders.
    ToneTestModel& model_;
    // The decoder's own copy, which frees it from the lifetime of the encoded audio.
    std::vector<float> samples_;
    std::optional<std::string> context_;
    TokenIds answer_;
    std::size_t offset_ = 0;
    std::optional<std::size_t> headerEnd_;  // set when the answer was started with a header
    TokenIds body_;                         // the body that header calls for
    TokenIds natural_;                      // the whole answer when the model chooses the header
};

}  // namespace

// Built once, on first use. The frequency follows from the place in the list: hello has 400 Hz,
// world 525 Hz and the last entry, more, 4275 Hz. A word inserted in the middle shifts the tones
// of the words after it, which changes how tone audio made earlier is read.
const std::vector<ToneWord>& toneVocabulary() {
    static const std::vector<ToneWord> words = [] {
        const std::pair<const char*, const char*> names[] = {
            {"hello", ""},
            {"world", ""},
            {"orvel", ""},
            {"dictation", ""},
            {"test", ""},
            {"one", ""},
            {"two", ""},
            {"three", ""},
            {"the", ""},
            {"quick", ""},
            {"brown", ""},
            {"fox", ""},
            {"你好", ""},
            {"世界", ""},
            {"我们", ""},
            {"今天", ""},
            // Chinese words the model writes in pinyin unless the language is pinned to Chinese.
            {"ni", "你"},
            {"hao", "好"},
            {"wo", "我"},
            {"men", "们"},
            {"shuo", "说"},
            {"de", "的"},
            {"hen", "很"},
            {"dui", "对"},
            {kEchoWord, ""},
            // A dictation with a filler and a spoken number, for the cleanup and number passes.
            {"um", ""},
            {"we", ""},
            {"need", ""},
            {"twenty", ""},
            {"five", ""},
            {"percent", ""},
            {"more", ""}};
        std::vector<ToneWord> out;
        double hz = 400.0;
        for (const auto& [name, pinned] : names) {
            out.push_back({name, hz, pinned});
            hz += 125.0;  // 125 Hz apart: five cycles per 40 ms, well separated over a 0.2 s word
        }
        return out;
    }();
    return words;
}

// Silence stands at the start and after each word, since heardWords needs a silent frame to tell
// two words apart. Words not in the vocabulary are skipped together with their gap.
std::vector<float> synthesizeTones(const std::vector<std::string>& words) {
    const auto wordSamples = static_cast<std::size_t>(kToneWordSeconds * kToneSampleRate);
    const auto gapSamples = static_cast<std::size_t>(kToneGapSeconds * kToneSampleRate);
    std::vector<float> out(gapSamples, 0.0f);
    for (const std::string& word : words) {
        const ToneWord* found = nullptr;
        for (const ToneWord& w : toneVocabulary()) {
            if (w.word == word) found = &w;
        }
        if (found == nullptr) continue;
        for (std::size_t i = 0; i < wordSamples; ++i) {
            // Time restarts at 0 for each word, so a word has the same samples wherever it stands.
            const double t = static_cast<double>(i) / kToneSampleRate;
            out.push_back(kToneAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * found->hz * t)));
        }
        out.insert(out.end(), gapSamples, 0.0f);
    }
    return out;
}

// Without a context an echo word leaves no text, and without a pinned language the pinyin words
// stay in pinyin.
std::string readTones(std::span<const float> samples) { return renderTones(samples, std::nullopt, false); }

// Case and outer blanks do not matter: " ZH-TW " pins Chinese. A longer word that merely starts
// with zh does not, because a hyphen or underscore must follow.
bool pinsChinese(const std::optional<std::string>& language) {
    if (!language) return false;
    const std::string l = text::toLower(text::trim(*language));
    return l == "chinese" || l == "zh" || l.starts_with("zh-") || l.starts_with("zh_");
}

std::string renderTones(std::span<const float> samples, const std::optional<std::string>& context, bool pinnedChinese) {
    std::vector<std::string> words;
    for (const ToneWord* w : heardWords(samples)) {
        // The echo word repeats the entire context, as a model does that leaks its prompt into the
        // answer. With no context it vanishes.
        if (w->word == kEchoWord) {
            const std::string echoed = context ? text::trim(*context) : std::string();
            if (!echoed.empty()) words.push_back(echoed);
        } else if (pinnedChinese && !w->pinned.empty()) {
            // Under a pinned language the tones of ni and hao come out as 你好 instead of "ni hao".
            words.push_back(w->pinned);
        } else {
            words.push_back(w->word);
        }
    }
    const double seconds = static_cast<double>(samples.size()) / kToneSampleRate;
    const auto han = std::count_if(words.begin(), words.end(), isHanWord);
    const auto latin = static_cast<long>(words.size()) - han;
    // In audio longer than kHanLossSeconds, Han words are lost when Latin ones outnumber them:
    // hello, world and 世界 leave "hello world". This counts words, not characters, an echoed
    // context counts as one, and a tie keeps all of them.
    if (seconds > kHanLossSeconds && latin > han) std::erase_if(words, isHanWord);
    return joinWords(words);
}

ToneTestModel::ToneTestModel(std::shared_ptr<ToneTestControls> controls)
    : controls_(std::move(controls)),
      decoder_(makeStandardModule("decoder", 2)),
      encoder_(makeStandardModule("encoder", 2)) {}

// The common entry of transcribe and encodeAudio: counts the call, notes its arguments, then waits
// or fails as the controls ask. An empty result means that the caller may go on.
std::optional<ModelError> ToneTestModel::enterTranscription(const std::optional<std::string>& context,
                                                            const std::optional<std::string>& language) {
    ++controls_->transcriptions;
    {
        // The lock ends with this block, before onStage runs, so the hook may take the same mutex
        // to read these fields.
        std::lock_guard lock(controls_->mutex);
        controls_->lastContext = context;
        controls_->lastLanguage = language;
    }
    if (controls_->onStage) controls_->onStage("transcribe");
    if (controls_->delaySeconds > 0) {
        // Sleeps in slices, as a server's reply is waited for: a decode whose requester has gone ends.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::duration<double>(controls_->delaySeconds));
        const std::function<bool()> abandoned = RemoteCallScope::current().abandoned;
        while (std::chrono::steady_clock::now() < until) {
            // Asked before each slice of at most 10 ms, so a dropped decode ends soon instead of
            // waiting out the delay.
            if (abandoned && abandoned()) return ModelError{"the decode was dropped: its requester has gone"};
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
        }
    }
    // A value of 2 makes the next two calls that get this far fail. A decode dropped during the
    // delay returns earlier and uses up none of them.
    if (controls_->failNextTranscriptions.load() > 0) {
        --controls_->failNextTranscriptions;
        return ModelError{"test model: transcription failed on request"};
    }
    return std::nullopt;
}

ModelResult<Transcript> ToneTestModel::transcribe(std::span<const float> samples,
                                                  const std::optional<std::string>& context,
                                                  const std::optional<std::string>& language) {
    if (auto failed = enterTranscription(context, language)) return *failed;
    const bool pinned = pinsChinese(language);
    // A language is reported only when Chinese was pinned; otherwise the field stays empty.
    return Transcript{renderTones(samples, context, pinned), pinned ? "Chinese" : ""};
}

AnswerMarkers ToneTestModel::markers() const {
    // Both ids end a decode, though ToneAnswerDecoder itself proposes only kToneEndToken.
    return {kToneLanguageToken, kToneTextToken, {kToneEndToken, kToneEndOfTextToken}};
}

std::unique_ptr<EncodedAudio> ToneTestModel::encodeAudio(std::span<const float> samples) {
    // On the token path this is the call that counts as the transcription. The context is not
    // known yet, so lastContext is cleared here and build_prompt fills it in. The return type has
    // no room for an error, hence the exception.
    if (auto failed = enterTranscription(std::nullopt, std::nullopt)) throw ModelFailure(failed->message);
    return std::make_unique<ToneEncodedAudio>(std::vector<float>(samples.begin(), samples.end()));
}

// Two audio positions and the context "hi" give seven ids: start, two for audio, the context
// marker, two bytes and the end. The context marker is written even without a context.
TokenIds ToneTestModel::build_prompt(std::size_t audioPositions, const std::optional<std::string>& context) {
    TokenIds ids{kPromptStart};
    ids.insert(ids.end(), audioPositions, kPromptAudio);
    ids.push_back(kPromptContext);
    if (context) {
        const TokenIds bytes = encode(*context);
        ids.insert(ids.end(), bytes.begin(), bytes.end());
        std::lock_guard lock(controls_->mutex);
        controls_->lastContext = context;
    }
    ids.push_back(kPromptEnd);
    return ids;
}

TokenIds ToneTestModel::encode(std::string_view text) {
    TokenIds ids;
    // One token per byte, so 你 takes three tokens and a cut can fall inside it. Without the
    // unsigned cast, bytes from 0x80 on could turn negative and land below kToneByteBase.
    for (char c : text) ids.push_back(kToneByteBase + static_cast<unsigned char>(c));
    return ids;
}

std::pair<std::string, std::string> ToneTestModel::decodeTokens(const TokenIds& answer) {
    const auto marker = std::find(answer.begin(), answer.end(), kToneTextToken);
    // Without a text marker the whole answer is read as body and the language is empty.
    if (marker == answer.end()) return {text::toUtf8(text::toU32(bytesOf(answer, 0, answer.size()))), ""};
    const auto at = static_cast<std::size_t>(marker - answer.begin());
    const std::string language = text::trim(bytesOf(answer, 0, at));
    // Invalid or cut-off UTF-8 reads as U+FFFD, as a byte-level tokenizer's text does.
    return {text::toUtf8(text::toU32(bytesOf(answer, at + 1, answer.size()))), language};
}

std::unique_ptr<AnswerDecoder> ToneTestModel::startAnswer(const EncodedAudio& audio) {
    // Accepts only audio from this model's encodeAudio; another EncodedAudio type makes the cast
    // throw std::bad_cast.
    const auto& encoded = dynamic_cast<const ToneEncodedAudio&>(audio);
    return std::make_unique<ToneAnswerDecoder>(*this, encoded.samples);
}

ToneTestPackage::ToneTestPackage(std::shared_ptr<ToneTestControls> controls) : controls_(std::move(controls)) {}

// The argument is ignored. The load is counted before a requested failure, so failed loads count
// too. Each success makes a new model on the same controls, which lets counters and requests carry
// over from one load to the next.
ModelResult<std::shared_ptr<SpeechModel>> ToneTestPackage::load(const std::string&) {
    ++controls_->loads;
    if (controls_->onStage) controls_->onStage("load");
    if (controls_->failNextLoads.load() > 0) {
        --controls_->failNextLoads;
        return ModelError{"test model: model files missing (failure requested)"};
    }
    return std::shared_ptr<SpeechModel>(std::make_shared<ToneTestModel>(controls_));
}

}  // namespace orvel::engine::decoding
