// orvel-record: records from a PulseAudio source through the dictation recorder into a 16 kHz mono
// 16-bit WAV, the way a dictation is recorded. A review command, not part of the application.
//
//   orvel-record --list
//   orvel-record [--source NAME] [--seconds N] --out FILE
//
// The "capture: ..." lines of the recording go to standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/runtime/delivery_log.h"
#include "app/audio/dictation_recorder.h"
#include "app/audio/filtered_input_hardware.h"
#include "app/audio/linux/pulse_audio_input_hardware.h"
#include "app/audio/linux/pulse_capture_engine.h"
#include "app/audio/wav_file.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace {

using namespace orvel;

// Added to the requested length to get the deadline for the whole run: the default 3 seconds gives
// up after 18.
constexpr double kNoAudioGraceSeconds = 15.0;

int usage() {
    std::cerr << "usage: orvel-record --list\n"
                 "       orvel-record [--source NAME] [--seconds N] --out FILE\n";
    return 2;
}

// Reads the code as four characters, highest byte first, so 0x75736220 comes out as "usb ". A
// device without a code shows "?".
std::string transportText(std::optional<std::uint32_t> code) {
    if (!code) return "?";
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += char((*code >> shift) & 0xFF);
    return text;
}

// Prints one tab-separated line per device, with "* " before the system default. Returns 1 when
// the device list cannot be had, which is kept apart from an empty list: that prints nothing and
// returns 0.
int listDevices(runtime::Executor& main) {
    auto hardware = audio::PulseAudioInputHardware::system(main);
    audio::FilteredInputHardware filter(hardware, hardware, hardware, [] { return false; });
    const auto all = hardware->deviceIDs();
    if (!all) {
        std::cerr << "orvel-record: the sound server cannot be reached\n";
        return 1;
    }
    // Devices the filter leaves out are still listed, only marked, so the output accounts for
    // every id the hardware reported.
    const auto hidden = filter.leftOutUIDs();
    const auto fallback = hardware->defaultInputDeviceID();
    for (audio::AudioDeviceID id : *all) {
        const auto uid = hardware->uid(id).value_or("");
        // An empty `fallback` equals no id, so without a default device no line gets the star.
        std::cout << (fallback == id ? "* " : "  ") << id << "\t" << uid << "\t" << hardware->name(id).value_or("")
                  << "\t" << transportText(hardware->transportType(id)) << (hidden.count(uid) ? "\t(hidden)" : "")
                  << "\n";
    }
    return 0;
}

// The recording cut to exactly `samples` samples (it runs on to the end of the last buffer).
std::vector<std::uint8_t> trimmed(const std::vector<std::uint8_t>& wav, std::size_t samples) {
    // A recording no longer than asked for is returned untouched. This test also keeps the reads
    // below inside `wav`.
    if (wav.size() <= audio::WAVFile::kHeaderBytes + 2 * samples) return wav;
    std::vector<std::int16_t> kept(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t at = audio::WAVFile::kHeaderBytes + 2 * i;
        // Samples are stored low byte first: bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF gives
        // 65535, which the cast turns into -1.
        kept[i] = static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
    }
    // If encoding fails, the uncut recording is kept rather than lost.
    return audio::WAVFile::encode(kept, audio::kDictationSampleRate).value_or(wav);
}

// Writes a sibling file and renames it over `out`, so a write that fails partway leaves an earlier
// recording at that name as it was. The inner block closes the stream before the rename.
bool writeAtomically(const std::filesystem::path& out, const std::vector<std::uint8_t>& bytes) {
    const auto temporary = out.string() + ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, out, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    std::optional<std::string> source;
    std::optional<std::string> out;
    double seconds = 3;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            list = true;
        } else if (arg == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            // Refuses trailing characters ("5s"), and by the negated comparison NaN as well as
            // zero and negatives. An empty value parses as 0 and is refused too. 1800 itself is
            // accepted.
            if (*end != '\0' || !(seconds > 0) || seconds > 1800) return usage();
        } else {
            return usage();
        }
    }
    runtime::MainLoop main;
    if (list) return listDevices(main);
    if (!out) return usage();

    auto hardware = audio::PulseAudioInputHardware::system(main);
    std::optional<audio::AudioDeviceID> device;
    if (source) {
        device = hardware->deviceWithUID(*source);
        if (!device) {
            std::cerr << "orvel-record: no source named " << *source << " (see --list)\n";
            return 1;
        }
    }

    audio::RecorderProviders providers;
    // Empty when no --source was given; a name that matches no device has already ended the run
    // above.
    providers.inputDeviceProvider = [device] { return device; };
    providers.inputDeviceNameProvider = [hardware](audio::AudioDeviceID id) { return hardware->name(id); };
    providers.systemDefaultDeviceProvider = [hardware]() -> std::optional<audio::AudioDeviceID> {
        const auto id = hardware->defaultInputDeviceID();
        // The unknown-object id counts as no default device, so the recorder is never handed it as
        // a real one.
        if (!id || *id == audio::kAudioObjectUnknown) return std::nullopt;
        return id;
    };
    providers.startDeadlineProvider = audio::RecorderProviders::deadlineByTransport(
        [hardware](audio::AudioDeviceID id) { return hardware->transportType(id); });
    providers.engineFactory = [] { return audio::PulseCaptureEngine::system(); };

    auto recorder = audio::DictationRecorder::create(main, providers, {},
                                                     [](const std::string& line) { std::cerr << line << "\n"; });
    // Length in samples, the unit `received` counts in: 3 seconds at 16 kHz is 48000.
    const auto wanted = static_cast<std::size_t>(seconds * audio::kDictationSampleRate);
    std::size_t received = 0;
    bool stopping = false;
    int status = 0;
    runtime::InMemorySettingsStore defaults;

    // Ends a recording that did start: stops the recorder, saves the result and quits with the
    // status. It can be reached more than once, from several chunks or from the deadline, and
    // `stopping` lets only the first call through.
    const auto finish = [&] {
        if (stopping) return;
        stopping = true;
        const auto result = recorder->stop();
        // The error is looked at first, so a recording that ended in one is not written even if it
        // holds audio.
        if (result.error) {
            std::cerr << "orvel-record: " << describe(*result.error, defaults) << "\n";
            status = 1;
        } else if (result.wav.empty()) {
            std::cerr << "orvel-record: no audio\n";
            status = 1;
        } else if (!writeAtomically(*out, trimmed(result.wav, wanted))) {
            std::cerr << "orvel-record: cannot write " << *out << "\n";
            status = 1;
        }
        main.quit(status);
    };
    recorder->onAudioChunk = [&](const std::vector<std::uint8_t>& chunk) {
        // Two bytes make one sample.
        received += chunk.size() / 2;
        // Posted rather than called, so the recorder is not stopped from inside its own callback.
        // Each further chunk posts again until the stop takes effect.
        if (received >= wanted) main.post(finish);
    };
    recorder->onStartFailure = [&](const audio::CaptureCouldNotStart& error) {
        std::cerr << "orvel-record: " << error.description() << " (" << error.logSummary() << ")\n";
        // Setting the flag here turns a later `finish` into a no-op, so the deadline cannot stop
        // or save a recording that never began.
        stopping = true;
        main.quit(1);
    };
    recorder->onRouteDead = [&] {
        std::cerr << "orvel-record: no audio arrived from the source\n";
        stopping = true;
        main.quit(1);
    };
    main.postAfter(runtime::Seconds(seconds + kNoAudioGraceSeconds), [&] {
        if (stopping) return;
        std::cerr << "orvel-record: gave up waiting for " << seconds << " s of audio\n";
        // Whatever arrived before the deadline is still saved, so a short file can result, with
        // status 0.
        finish();
    });
    // The start waits for the loop to run, by which time the callbacks and the deadline above are
    // in place.
    main.post([&] {
        if (const auto error = recorder->start()) {
            std::cerr << "orvel-record: " << describe(*error, defaults) << "\n";
            stopping = true;
            main.quit(1);
        }
    });
    return main.run();
}
