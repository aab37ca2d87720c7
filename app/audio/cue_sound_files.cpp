// Finds the cue sound files shipped with the application and reads their length.
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/audio/dictation_sound.h"
#include "orvel_build_paths.h"

namespace orvel::audio {

namespace {

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

std::vector<std::filesystem::path> soundFolders() {
    std::vector<std::filesystem::path> folders;
    const auto exe = executableFolder();
    if (!exe.empty()) {
        folders.push_back(exe / "../share/orvel/sounds");
        folders.push_back(exe / "sounds");
    }
#ifdef ORVEL_AUDIO_SOUNDS_DIR
    folders.emplace_back(ORVEL_AUDIO_SOUNDS_DIR);  // a build tree run from its source checkout
#endif
    return folders;
}

}  // namespace

std::optional<std::string> CueSoundFiles::path(const std::string& name) {
    // Names come from the fixed list of cues; anything that could leave the folder is refused.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    for (const auto& folder : soundFolders()) {
        const auto file = folder / (name + ".wav");
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) return file.string();
    }
    return std::nullopt;
}

std::optional<double> CueSoundFiles::lengthSeconds(const std::string& name) {
    const auto file = path(name);
    if (!file) return std::nullopt;
    SF_INFO info{};
    SNDFILE* sound = sf_open(file->c_str(), SFM_READ, &info);
    if (!sound) return std::nullopt;
    sf_close(sound);
    if (info.samplerate <= 0) return std::nullopt;
    return double(info.frames) / double(info.samplerate);
}

}  // namespace orvel::audio
