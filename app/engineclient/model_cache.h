// The application's side of the model cache: where it lies, which model repositories the system
// needs and how large each is, how much of one is on disk, and the download of missing ones by the
// engine executable's download mode. On this platform the speech model also counts as present when
// the installed recogniser's model files exist, and the polish model when the engine reports a
// configured polish backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/logger.h"

namespace orvel::engineclient {

struct ModelInventory {
    struct Model {
        std::string repoID;
        std::int64_t expectedBytes = 0;
        bool operator==(const Model&) const = default;
    };
    struct Status {
        std::vector<Model> missing;
        std::int64_t bytesPresent = 0;
        std::int64_t bytesRequired = 0;
        bool operator==(const Status&) const = default;
    };

    static const Model& speechModel();
    static const Model& polishModel();
    // `polishEngine` is the stored choice ("qwen3-4b" or "apple-intelligence"; callers map others to "qwen3-4b").
    static std::vector<Model> requiredModels(const std::string& polishEngine, bool applePolishAvailable);
    // Bytes counted toward each model: what the cache holds, or all of it when `present` says so.
    static Status status(const std::vector<Model>& models,
                         const std::function<std::int64_t(const Model&)>& bytesPresent);
    static Status status(const std::vector<Model>& models);
};

// What stands in for a model on this platform.
struct LocalModelSubstitutes {
    // The recogniser's model files (PocketSphinx's US-English model folder).
    static bool speechRecogniserInstalled(const std::filesystem::path& modelFolder = defaultRecogniserFolder());
    static std::filesystem::path defaultRecogniserFolder();
    // Whether the recogniser the engine will run is there: for ORVEL_SPEECH_BACKEND "server" a
    // configured ORVEL_SPEECH_SERVER_URL, for the test recogniser always, else PocketSphinx's files.
    static bool speechRecogniserPresent(const std::map<std::string, std::string>& environment,
                                        const std::filesystem::path& modelFolder = defaultRecogniserFolder());
    // bytesPresent that counts a model with a substitute as complete.
    static std::function<std::int64_t(const ModelInventory::Model&)> presence(std::function<bool()> speechRecogniser,
                                                                              std::function<bool()> polishBackend);
};

struct HuggingFaceCache {
    static std::filesystem::path root(const std::map<std::string, std::string>& environment);
    static std::filesystem::path repositoryFolder(const std::filesystem::path& root, const std::string& repoID);
    // Regular, non-hidden files under the repository's folder; links and folders count nothing.
    static std::int64_t bytesPresent(const ModelInventory::Model& model,
                                     const std::optional<std::filesystem::path>& root = std::nullopt);
};

struct ModelFetchError {
    enum class Kind { outOfDiskSpace, failed, networkUnavailable };
    Kind kind = Kind::failed;
    std::int64_t neededBytes = 0;
    std::string reason;

    static ModelFetchError outOfDiskSpace(std::int64_t needed) { return {Kind::outOfDiskSpace, needed, {}}; }
    static ModelFetchError failed(std::string reason) { return {Kind::failed, 0, std::move(reason)}; }
    static ModelFetchError networkUnavailable() { return {Kind::networkUnavailable, 0, {}}; }
    std::string description() const;
    bool operator==(const ModelFetchError&) const = default;
};

struct ModelFetchPlan {
    // Needs the bytes plus a fifth as margin.
    static std::optional<ModelFetchError> diskCheck(std::int64_t neededBytes, std::int64_t availableBytes);
    static ModelFetchError classify(const std::string& standardError);
};

class ModelFetching {
public:
    virtual ~ModelFetching() = default;
    using Progress = std::function<void(std::int64_t bytes)>;  // called from any thread
    virtual std::optional<ModelFetchError> fetch(const std::vector<ModelInventory::Model>& models,
                                                 Progress progress) = 0;
};

// Downloads by running the bundle's engine executable in its download mode, one repository per run.
class BundledEngineModelFetcher final : public ModelFetching {
public:
    using Runner = std::function<std::optional<ModelFetchError>(const std::string& repoID)>;
    struct Options {
        std::function<std::int64_t(const ModelInventory::Model&)> bytesPresent;  // default: the hub cache
        std::function<std::int64_t()> availableBytes;                            // default: the home volume
        Runner run;                                                              // default: the engine run
        std::chrono::milliseconds progressInterval{1000};
    };

    BundledEngineModelFetcher(std::filesystem::path interpreter, Options options);
    explicit BundledEngineModelFetcher(std::filesystem::path interpreter)
        : BundledEngineModelFetcher(std::move(interpreter), Options{}) {}
    // The default runner refers to this object.
    BundledEngineModelFetcher(const BundledEngineModelFetcher&) = delete;
    BundledEngineModelFetcher& operator=(const BundledEngineModelFetcher&) = delete;
    std::optional<ModelFetchError> fetch(const std::vector<ModelInventory::Model>& models, Progress progress) override;

    static std::map<std::string, std::string> downloadEnvironment(std::map<std::string, std::string> environment);
    static std::int64_t availableBytes();

private:
    std::optional<ModelFetchError> runEngine(const std::string& repoID) const;

    std::filesystem::path interpreter_;
    Options options_;
    runtime::Logger logger_{runtime::kShellSubsystem, "ModelFetch"};
};

}  // namespace orvel::engineclient
