// Shared by the decoding tests: a decode context around the tone test model with captured log lines
// and chosen stream settings, and WAV files of tone words with silence where a test wants it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"
#include "testsupport/wav_samples.h"

namespace orvel::engine::decoding::testing {

class ToneContext final : public DecodeContext {
public:
    ToneContext() : model(package.load("tones").take()) {}
    ModelResult<std::shared_ptr<SpeechModel>> loadAsr() override {
        if (failLoad) return ModelError{"model files missing"};
        return model;
    }
    void trimMlxCache() override { ++trims; }
    void recordDecode(const DecodeRecord& record) override { records.push_back(record); }
    void recordRoutes(const std::vector<std::string>& r) override { routes = r; }
    void log(std::string_view line) override { lines.emplace_back(line); }
    bool forcedPrefixEnabled() const override { return prefixEnabled; }
    bool forcedPrefixOnFinal() const override { return prefixOnFinal; }
    bool streamWindowsBySegments() const override { return bySegments; }
    const stream_session::StreamSettings& streamSettings() const override { return settings; }

    int count(const std::string& part) const {
        int n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    ToneTestControls& controls() { return *package.controls(); }

    ToneTestPackage package;
    std::shared_ptr<SpeechModel> model;
    bool failLoad = false;
    bool prefixEnabled = true;
    bool prefixOnFinal = false;
    bool bySegments = false;
    stream_session::StreamSettings settings;
    int trims = 0;
    std::vector<DecodeRecord> records;
    std::optional<std::vector<std::string>> routes;
    std::vector<std::string> lines;
};

inline std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * kToneSampleRate), 0.0f);
}

inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `n` words taken in turn from `words`.
inline std::vector<std::string> cycle(const std::vector<std::string>& words, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(words[i % words.size()]);
    return out;
}

// The 16 kHz samples of the WAV at `path`, as the engine's reader gives them.
inline std::vector<float> samplesOf(const std::string& path) {
    auto samples = wav_io::readMono16k(path);
    if (!samples) throw std::runtime_error("cannot read test WAV: " + samples.error().message);
    return samples.take();
}

inline std::unique_ptr<TempWavFile> wavOf(const std::vector<float>& samples) {
    auto wav = std::make_unique<TempWavFile>();
    if (testsupport::writeSamples(*wav, samples, kToneSampleRate)) throw std::runtime_error("cannot write test WAV");
    return wav;
}

// Points the temporary folder at a fresh directory for the life of the object, so a test can see
// every clip a decode leaves behind.
class PrivateTempDir {
public:
    PrivateTempDir() {
        const char* old = std::getenv("TMPDIR");
        if (old) old_ = old;
        dir_ = std::filesystem::temp_directory_path() / ("orvel-clips-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~PrivateTempDir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::size_t files() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
    }

private:
    std::filesystem::path dir_;
    std::optional<std::string> old_;
};

}  // namespace orvel::engine::decoding::testing
