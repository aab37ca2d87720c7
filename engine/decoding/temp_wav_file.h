// A temporary ".wav" file readable by this user only, removed when the object goes away, also when
// the decode that used it failed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::engine::decoding {

class TempWavFile {
public:
    // Creates an empty file in the temporary folder; `path()` is empty when that failed.
    TempWavFile();
    ~TempWavFile();
    TempWavFile(const TempWavFile&) = delete;
    TempWavFile& operator=(const TempWavFile&) = delete;

    const std::string& path() const { return path_; }
    bool valid() const { return !path_.empty(); }
    // Appends raw bytes; false when the write failed.
    bool append(std::string_view bytes);
    // Writes float samples as a 16 kHz 16-bit recording; an error message, or nothing.
    std::optional<std::string> writeSamples(std::span<const float> samples, int rate);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace orvel::engine::decoding
