#include "engine/decoding/temp_wav_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/decoding/wav_io.h"

namespace orvel::engine::decoding {

TempWavFile::TempWavFile() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / "orvel-engine-XXXXXX.wav").string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkstemps creates the file with mode 0600.
    fd_ = mkstemps(buffer.data(), 4);
    if (fd_ >= 0) path_ = buffer.data();
}

TempWavFile::~TempWavFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

bool TempWavFile::append(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::optional<std::string> TempWavFile::writeSamples(std::span<const float> samples, int rate) {
    if (!valid()) return std::string("no temporary file");
    if (auto error = wav_io::write(path_, samples, rate)) return error->message;
    return std::nullopt;
}

}  // namespace orvel::engine::decoding
