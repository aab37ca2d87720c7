// Float samples written as a recording into one of the engine's temporary WAV files, for the tests
// and benchmarks that decode one.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/wav_io.h"

namespace orvel::testsupport {

// Writes `samples` into `file` as a 16-bit recording at `rate`; an error message, or nothing.
inline std::optional<std::string> writeSamples(const engine::decoding::TempWavFile& file,
                                               std::span<const float> samples, int rate) {
    if (!file.valid()) return std::string("no temporary file");
    if (auto error = engine::decoding::wav_io::write(file.path(), samples, rate)) return error->message;
    return std::nullopt;
}

}  // namespace orvel::testsupport
