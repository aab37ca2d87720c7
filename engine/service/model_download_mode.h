// The engine executable's model download mode: `OrvelEngine --download-model <repository id>` fetches
// one model repository from the hub (HF_ENDPOINT, default https://huggingface.co) into the hub cache
// (HF_HUB_CACHE, else HF_HOME/hub, else ~/.cache/huggingface/hub) in the hub's own layout: blobs named
// by their ETag, a snapshot folder of links per revision, and refs/main. Progress goes to standard
// output; a failure ends with one error line on standard error (the application reads its words).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "engine/service/engine_settings.h"

namespace orvel::engine::service {

inline constexpr const char* kModelDownloadFlag = "--download-model";

// The exit code when argv asks for the download mode; none when the engine should serve as usual.
std::optional<int> modelDownloadMode(int argc, char** argv);

int runModelDownload(const std::string& repoId, const EnvironmentReader& environment, std::ostream& out,
                     std::ostream& err);

}  // namespace orvel::engine::service
