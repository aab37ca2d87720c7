/*
 * Works out which models are required, measures how many of their bytes are on disk, and downloads
 * the incomplete ones by running the engine executable once per repository. Byte counts tie the
 * parts together: a model is missing while its count is below expectedBytes. The inventory and the
 * fetcher both accept the counting function from outside, so a substitute can report a model as
 * complete. A fetch measures first, then checks the disk, then runs one child process per missing
 * model while a second thread reports progress. A failed child's standard error is turned into a
 * ModelFetchError.
 */
#include "app/engineclient/model_cache.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/engineclient/bound_child.h"
#include "app/runtime/app_support_location.h"
#include "app/text/interface_format.h"
#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

#ifndef ORVEL_POCKETSPHINX_MODELDIR
#define ORVEL_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace orvel::engineclient {

namespace fs = std::filesystem;

const ModelInventory::Model& ModelInventory::speechModel() {
    static const Model model{"mlx-community/Qwen3-ASR-1.7B-bf16", 4'080'710'353};
    return model;
}

const ModelInventory::Model& ModelInventory::polishModel() {
    static const Model model{"mlx-community/Qwen3-4B-Instruct-2507-4bit", 2'278'972'236};
    return model;
}

std::vector<ModelInventory::Model> ModelInventory::requiredModels(const std::string& polishEngine,
                                                                  bool applePolishAvailable) {
    // Both conditions must hold to drop the polish model: with "apple-intelligence" chosen but
    // unavailable, the list still has both models.
    if (polishEngine == "apple-intelligence" && applePolishAvailable) return {speechModel()};
    return {speechModel(), polishModel()};
}

// Each model's count is clamped to 0..expectedBytes before it is added, so a surplus in one cannot
// hide a shortfall in another. With two models of 100 bytes each, counts of 130 and 40 give 140 of
// 200 present, and the second is listed as missing.
ModelInventory::Status ModelInventory::status(const std::vector<Model>& models,
                                              const std::function<std::int64_t(const Model&)>& bytesPresent) {
    Status status;
    for (const auto& model : models) {
        const std::int64_t present = std::max<std::int64_t>(0, bytesPresent(model));
        status.bytesPresent += std::min(present, model.expectedBytes);
        status.bytesRequired += model.expectedBytes;
        if (present < model.expectedBytes) status.missing.push_back(model);
    }
    return status;
}

ModelInventory::Status ModelInventory::status(const std::vector<Model>& models) {
    return status(models, [](const Model& m) { return HuggingFaceCache::bytesPresent(m); });
}

fs::path LocalModelSubstitutes::defaultRecogniserFolder() { return ORVEL_POCKETSPHINX_MODELDIR; }

bool LocalModelSubstitutes::speechRecogniserInstalled(const fs::path& modelFolder) {
    std::error_code ec;
    // The error_code overloads answer false when a lookup fails, where the plain ones would throw.
    return fs::is_directory(modelFolder / "en-us/en-us", ec) && fs::exists(modelFolder / "en-us/en-us.lm.bin", ec) &&
           fs::exists(modelFolder / "en-us/cmudict-en-us.dict", ec);
}

bool LocalModelSubstitutes::speechRecogniserPresent(const std::map<std::string, std::string>& environment,
                                                    const fs::path& modelFolder) {
    // An unset variable and one holding only whitespace both come out as an empty string.
    const auto value = [&](const char* name) {
        const auto it = environment.find(name);
        return it == environment.end() ? std::string() : text::trim(it->second);
    };
    const std::string backend = text::toLower(value("ORVEL_SPEECH_BACKEND"));
    // Only the presence of an address is checked here; the server is not contacted.
    if (backend == "server") return !value("ORVEL_SPEECH_SERVER_URL").empty();
    if (backend == "test-tones") return true;
    return speechRecogniserInstalled(modelFolder);
}

// The returned function owns both callbacks and asks them again on every call, so a substitute
// that appears later is seen at the next count. An empty callback means no substitute, and the
// cache on disk decides.
std::function<std::int64_t(const ModelInventory::Model&)> LocalModelSubstitutes::presence(
    std::function<bool()> speechRecogniser, std::function<bool()> polishBackend) {
    return [speechRecogniser = std::move(speechRecogniser),
            polishBackend = std::move(polishBackend)](const ModelInventory::Model& m) {
        // Models compare by repoID and expectedBytes together, so copies taken from
        // requiredModels() match. The callback runs only for its own model.
        if (m == ModelInventory::speechModel() && speechRecogniser && speechRecogniser()) return m.expectedBytes;
        if (m == ModelInventory::polishModel() && polishBackend && polishBackend()) return m.expectedBytes;
        return HuggingFaceCache::bytesPresent(m);
    };
}

// HF_HUB_CACHE wins and is used as it stands; HF_HOME comes next and gets "hub" appended. An empty
// value counts as unset.
fs::path HuggingFaceCache::root(const std::map<std::string, std::string>& environment) {
    const auto value = [&](const char* name) -> std::string {
        const auto it = environment.find(name);
        return it == environment.end() ? std::string() : it->second;
    };
    if (const std::string cache = value("HF_HUB_CACHE"); !cache.empty()) return cache;
    if (const std::string home = value("HF_HOME"); !home.empty()) return fs::path(home) / "hub";
    return runtime::Paths::home() / ".cache/huggingface/hub";
}

// For example, "mlx-community/Qwen3-4B-Instruct-2507-4bit" lies in
// "models--mlx-community--Qwen3-4B-Instruct-2507-4bit".
fs::path HuggingFaceCache::repositoryFolder(const fs::path& root, const std::string& repoID) {
    return root / ("models--" + text::replaceAll(repoID, "/", "--"));
}

std::int64_t HuggingFaceCache::bytesPresent(const ModelInventory::Model& model, const std::optional<fs::path>& root) {
    const fs::path folder =
        repositoryFolder(root ? *root : HuggingFaceCache::root(runtime::currentEnvironment()), model.repoID);
    std::error_code ec;
    std::int64_t total = 0;
    // A repository that was never downloaded has no folder: ec is then set here, the loop is not
    // entered and the count is 0. An error during the walk ends it with the sum reached so far.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') {
            // Skipping the entry alone would still descend into a hidden folder at the next
            // increment.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::error_code entryError;
        // is_regular_file() follows links, so the link test is needed as well. The hub cache links
        // its snapshot entries to its blobs, and counting both would count a file twice.
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const auto size = it->file_size(entryError);
        // A file may vanish while a download is moving it; its error stays in entryError, so the
        // walk goes on without it.
        if (!entryError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

std::string ModelFetchError::description() const {
    switch (kind) {
        case Kind::outOfDiskSpace:
            return text::fill(
                text::tx("Orvel needs {0} of free space for its speech models. Free some space, then try again."),
                {text::InterfaceFormat::byteCount(neededBytes, text::InterfaceFormat::ByteStyle::memory)});
        case Kind::failed:
            return text::fill(text::tx("Downloading the speech models stopped: {0}. Try again."), {reason});
        case Kind::networkUnavailable:
            return text::tx(
                "Orvel could not reach the internet to download its speech models. Check your connection, then try "
                "again.");
    }
    return reason;
}

std::optional<ModelFetchError> ModelFetchPlan::diskCheck(std::int64_t neededBytes, std::int64_t availableBytes) {
    // The margin is rounded down. For 1000 bytes needed it is 200, so 1200 available passes and
    // 1199 is refused; the error carries the 1000 without the margin.
    const auto margin = static_cast<std::int64_t>(static_cast<double>(neededBytes) * 0.2);
    if (availableBytes >= neededBytes + margin) return std::nullopt;
    return ModelFetchError::outOfDiskSpace(neededBytes);
}

// Looks for a full disk first, then for a lost connection, and otherwise quotes the last
// meaningful line. The search runs on lowercased text, so the words listed here must be lowercase
// too.
ModelFetchError ModelFetchPlan::classify(const std::string& standardError) {
    const std::string lowered = text::toLower(standardError);
    const auto contains = [&](const char* word) { return lowered.find(word) != std::string::npos; };
    if (contains("no space left on device") || contains("errno 28")) return ModelFetchError::outOfDiskSpace(0);
    for (const char* word : {"connectionerror", "gaierror", "maxretryerror", "max retries exceeded",
                             "nodename nor servname", "temporary failure in name resolution"}) {
        if (contains(word)) return ModelFetchError::networkUnavailable();
    }
    // The last line that says something: lines end at any newline character; blanks and tabs are trimmed.
    const std::u32string all = text::toU32(standardError);
    std::string last;
    std::u32string line;
    // A blank line leaves `last` alone, so "OSError: denied" followed by empty lines is still the
    // one reported. For the same reason "\r\n" may count as two line ends.
    const auto take = [&] {
        std::size_t begin = 0, end = line.size();
        while (begin < end && (line[begin] == U' ' || line[begin] == U'\t')) ++begin;
        while (end > begin && (line[end - 1] == U' ' || line[end - 1] == U'\t')) --end;
        if (end > begin) last = text::toUtf8(line.substr(begin, end - begin));
        line.clear();
    };
    for (const char32_t c : all) {
        if (c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' ||
            c == U'\u2029') {
            take();
        } else {
            line.push_back(c);
        }
    }
    // The text may end without a newline; this takes in the unfinished last line.
    take();
    return ModelFetchError::failed(last.empty() ? "no details" : last);
}

BundledEngineModelFetcher::BundledEngineModelFetcher(fs::path interpreter, Options options)
    : interpreter_(std::move(interpreter)), options_(std::move(options)) {
    // Only the options left empty get a default. The lambda is needed because bytesPresent() has a
    // second, defaulted parameter, which a plain function pointer would not fill in.
    if (!options_.bytesPresent) {
        options_.bytesPresent = [](const ModelInventory::Model& m) { return HuggingFaceCache::bytesPresent(m); };
    }
    if (!options_.availableBytes) options_.availableBytes = &BundledEngineModelFetcher::availableBytes;
    if (!options_.run) options_.run = [this](const std::string& repo) { return runEngine(repo); };
}

// Works on its own copy of the environment. HF_HOME and HF_HUB_CACHE pass through unchanged, so
// the child gets the same cache settings that HuggingFaceCache::root() reads.
std::map<std::string, std::string> BundledEngineModelFetcher::downloadEnvironment(
    std::map<std::string, std::string> env) {
    env["PYTHONDONTWRITEBYTECODE"] = "1";
    // Overrides an inherited offline setting, which would stop the download.
    env["HF_HUB_OFFLINE"] = "0";
    env["HF_HUB_DISABLE_TELEMETRY"] = "1";
    // Together with the two erased variables below, this keeps the user's own access token out of
    // the download requests.
    env["HF_HUB_DISABLE_IMPLICIT_TOKEN"] = "1";
    env["HF_HUB_DISABLE_XET"] = "1";
    env.erase("HF_TOKEN");
    env.erase("HUGGING_FACE_HUB_TOKEN");
    return env;
}

// Returns 0 when the volume cannot be queried, which makes diskCheck() refuse any download that
// still needs bytes.
std::int64_t BundledEngineModelFetcher::availableBytes() {
    struct statvfs volume {};
    if (::statvfs(runtime::Paths::home().c_str(), &volume) != 0) return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

// Blocks until every missing model is fetched or one run fails; the models after a failed one are
// not tried. Progress comes from the reporter thread during a run and from the calling thread at
// the end.
std::optional<ModelFetchError> BundledEngineModelFetcher::fetch(const std::vector<ModelInventory::Model>& models,
                                                                Progress progress) {
    std::vector<ModelInventory::Model> missing;
    for (const auto& model : models) {
        if (options_.bytesPresent(model) < model.expectedBytes) missing.push_back(model);
    }
    if (missing.empty()) return std::nullopt;
    std::int64_t needed = 0;
    // Only the remainder counts: a model of 100 bytes with 40 on disk adds 60.
    for (const auto& model : missing) needed += model.expectedBytes - options_.bytesPresent(model);
    if (auto refused = ModelFetchPlan::diskCheck(needed, options_.availableBytes())) return refused;

    // Sums over all requested models, not just the missing ones, so progress starts from what was
    // already there.
    const auto total = [&] {
        std::int64_t sum = 0;
        for (const auto& model : models) sum += std::min(options_.bytesPresent(model), model.expectedBytes);
        return sum;
    };
    for (const auto& model : missing) {
        std::mutex mutex;
        std::condition_variable wake;
        bool runEnded = false;
        std::thread reporter([&] {
            std::unique_lock lock(mutex);
            while (!runEnded) {
                // Progress measures the disk and runs the caller's code. Holding the lock
                // meanwhile would keep the fetching thread from marking the run as ended.
                lock.unlock();
                if (progress) progress(total());
                lock.lock();
                // The predicate is tested before sleeping, so a run that ended during the report
                // above is noticed at once and not after a full interval.
                wake.wait_for(lock, options_.progressInterval, [&] { return runEnded; });
            }
        });
        const auto failure = options_.run(model.repoID);
        {
            std::lock_guard lock(mutex);
            runEnded = true;
        }
        wake.notify_all();
        // The reporter uses this iteration's locals, so it must be joined before they go, also on
        // failure. Destroying a joinable thread would end the application.
        reporter.join();
        if (failure) return failure;
    }
    if (progress) progress(total());
    return std::nullopt;
}

std::optional<ModelFetchError> BundledEngineModelFetcher::runEngine(const std::string& repoID) const {
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : downloadEnvironment(runtime::currentEnvironment()))
        envStrings.push_back(name + "=" + value);
    // These pointers refer to the strings in envStrings, so that vector must be complete before
    // they are taken and stay unchanged until the child has started.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string interpreter = interpreter_.string();
    std::string flag = "--download-model";
    std::string repo = repoID;
    std::vector<char*> argv = {interpreter.data(), flag.data(), repo.data(), nullptr};

    int pipeFds[2];
    // Close-on-exec keeps the pipe out of other programs this process starts; a stray write end
    // there would hold off the end of the read below.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ModelFetchError::failed("cannot create a pipe");
    // The download ends with the application, however it ends, rather than run on under init.
    BoundChild::Options child;
    child.standardError = pipeFds[1];
    int error = 0;
    const pid_t pid = BoundChild::start(interpreter, argv.data(), envp.data(), child, error);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return ModelFetchError::failed(std::string("cannot start ") + interpreter + ": " + std::strerror(error));
    }
    // Read to the end first, so a full pipe never blocks the download.
    std::string errors;
    char buffer[4096];
    // read() returns 0 only once no write end is open, which is why the parent closed its own
    // right after the start.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        errors.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL, 9, gives
    // 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0) return std::nullopt;
    logger_.error("model fetch failed repo=" + repoID + " status=" + std::to_string(code));
    // Output that is not valid UTF-8 is dropped, and classify() then reports "no details".
    return ModelFetchPlan::classify(text::isValidUtf8(errors) ? errors : std::string());
}

}  // namespace orvel::engineclient
