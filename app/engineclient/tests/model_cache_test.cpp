/*
 * Checks how the speech and polish models are located, counted, planned and downloaded. The early
 * tests call static functions with environments and folders made for them. The fetcher tests first
 * replace its size, disk and run steps with lambdas to check the order of its decisions, then let
 * it launch a helper executable and, in builds with a test bundle, download from a hub on
 * loopback. Files go to a scratch folder named after the process id, and the bundle test also
 * changes the process environment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/engineclient/model_cache.h"
#include "app/engineclient/tests/fake_engine_server.h"
#include "app/engineclient/tests/killed_application.h"
#include "testsupport/free_port.h"
#include "orvel_build_paths.h"

namespace orvel::engineclient {
namespace {

namespace fs = std::filesystem;
using Model = ModelInventory::Model;

// The process id keeps parallel runs apart. A second call with the same name wipes what the first
// one made, so callers get an empty folder.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("orvel-engineclient-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the size
// on disk is final when the caller counts it.
void writeBytes(const fs::path& path, std::size_t count) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

// A variable set to the empty string counts as unset: with HF_HUB_CACHE empty the root falls to
// HF_HOME plus hub, and with both empty to the folder under the home directory.
TEST(HuggingFaceCache, RootFollowsTheHubVariables) {
    const fs::path home = getenv("HOME");
    EXPECT_EQ(HuggingFaceCache::root({{"HF_HUB_CACHE", "/c"}, {"HF_HOME", "/h"}}), fs::path("/c"));
    EXPECT_EQ(HuggingFaceCache::root({{"HF_HUB_CACHE", ""}, {"HF_HOME", "/h"}}), fs::path("/h/hub"));
    EXPECT_EQ(HuggingFaceCache::root({{"HF_HUB_CACHE", ""}, {"HF_HOME", ""}}), home / ".cache/huggingface/hub");
    EXPECT_EQ(HuggingFaceCache::repositoryFolder("/c", "owner/name"), fs::path("/c/models--owner--name"));
    EXPECT_EQ(HuggingFaceCache::repositoryFolder("/c", "a/b/c"), fs::path("/c/models--a--b--c"));
}

// Of the files below, 100 and 30 bytes count, which makes 130. The 50-byte .lock is left out for
// its leading dot, and the 70-byte file for the dot on a folder above it, though its own name is
// visible.
TEST(HuggingFaceCache, CountsOnlyRegularVisibleFiles) {
    const fs::path root = scratch("cache");
    const Model model{"owner/name", 1000};
    const fs::path repo = root / "models--owner--name";
    writeBytes(repo / "blobs/aaa", 100);
    writeBytes(repo / "blobs/bbb.incomplete", 30);  // a download under way counts what it has
    writeBytes(repo / "blobs/.lock", 50);
    writeBytes(repo / ".cache/huggingface/x", 70);
    fs::create_directories(repo / "snapshots/rev");
    // The link points at a blob that is counted already; following it would add the same 100 bytes
    // again and give 230.
    fs::create_symlink("../../blobs/aaa", repo / "snapshots/rev/config.json");
    EXPECT_EQ(HuggingFaceCache::bytesPresent(model, root), 130);
    EXPECT_EQ(HuggingFaceCache::bytesPresent({"other/repo", 1}, root), 0);
}

TEST(ModelInventory, RequiredModelsAndStatus) {
    const auto speech = ModelInventory::speechModel();
    const auto polish = ModelInventory::polishModel();
    EXPECT_EQ(speech, (Model{"mlx-community/Qwen3-ASR-1.7B-bf16", 4'080'710'353}));
    EXPECT_EQ(polish, (Model{"mlx-community/Qwen3-4B-Instruct-2507-4bit", 2'278'972'236}));
    // The polish model drops out for apple-intelligence with a true second argument; a false one,
    // or qwen3-4b even with true, brings it back after the speech model.
    EXPECT_EQ(ModelInventory::requiredModels("apple-intelligence", true), std::vector<Model>{speech});
    EXPECT_EQ(ModelInventory::requiredModels("apple-intelligence", false), (std::vector<Model>{speech, polish}));
    EXPECT_EQ(ModelInventory::requiredModels("qwen3-4b", true), (std::vector<Model>{speech, polish}));

    const Model a{"a/a", 100}, b{"b/b", 200};
    // Bytes are clamped per model before they are summed: 150 of 100 counts as 100 and -5 as 0, so
    // the status is 100 of 300 with b missing. Without the clamp, a surplus in one model would
    // hide a shortfall in another.
    const auto status =
        ModelInventory::status({a, b}, [](const Model& m) -> std::int64_t { return m.repoID == "a/a" ? 150 : -5; });
    EXPECT_EQ(status, (ModelInventory::Status{{b}, 100, 300}));

    // On this platform an installed recogniser or a configured polish backend stands in for a model.
    const auto presence = LocalModelSubstitutes::presence([] { return true; }, [] { return false; });
    EXPECT_EQ(ModelInventory::status({speech, polish}, presence).missing, std::vector<Model>{polish});
    EXPECT_FALSE(LocalModelSubstitutes::speechRecogniserInstalled(scratch("no-model")));

    // The recogniser that counts is the one the engine will run.
    struct Case {
        std::map<std::string, std::string> environment;
        bool present;
    };
    const Case cases[] = {
        {{}, false},  // PocketSphinx, whose files are not in the scratch folder
        {{{"ORVEL_SPEECH_BACKEND", "pocketsphinx"}}, false},
        {{{"ORVEL_SPEECH_BACKEND", "server"}, {"ORVEL_SPEECH_SERVER_URL", "http://127.0.0.1:9000"}}, true},
        {{{"ORVEL_SPEECH_BACKEND", "server"}, {"ORVEL_SPEECH_SERVER_URL", "  "}}, false},
        {{{"ORVEL_SPEECH_BACKEND", "server"}}, false},
        {{{"ORVEL_SPEECH_SERVER_URL", "http://127.0.0.1:9000"}}, false},  // a URL alone chooses nothing
        {{{"ORVEL_SPEECH_BACKEND", "test-tones"}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalModelSubstitutes::speechRecogniserPresent(c.environment, scratch("no-model")), c.present)
            << (c.environment.empty() ? "" : c.environment.begin()->second);
    }
}

TEST(ModelFetchPlan, DiskCheckKeepsAFifthInReserve) {
    // A download of 1000 bytes needs 1200 free, so 1199 is refused. The error carries the download
    // size of 1000, not the total with the reserve.
    EXPECT_EQ(ModelFetchPlan::diskCheck(1000, 1200), std::nullopt);
    EXPECT_EQ(ModelFetchPlan::diskCheck(1000, 1199), ModelFetchError::outOfDiskSpace(1000));
    EXPECT_EQ(ModelFetchPlan::diskCheck(0, 0), std::nullopt);
    // The message counts in units of 2^30 bytes: 4,080,710,353 / 1,073,741,824 is 3.80, where
    // decimal gigabytes would give 4.08.
    EXPECT_EQ(ModelFetchError::outOfDiskSpace(4'080'710'353).description(),
              "Orvel needs 3.80 GB of free space for its speech models. Free some space, then try again.");
}

TEST(ModelFetchPlan, ClassifiesTheRunsErrorText) {
    struct Case {
        std::string text;
        ModelFetchError expected;
    };
    // Matching ignores case, and a full disk wins over a connection error in the same text. Text
    // that matches neither yields its last line that isn't blank, trimmed, with U+2028 and U+2029
    // treated as line breaks. The disk error carries 0 because the text gives no size.
    const Case cases[] = {
        {"OSError: [ERRNO 28] while writing", ModelFetchError::outOfDiskSpace(0)},
        {"requests: Max Retries Exceeded with url", ModelFetchError::networkUnavailable()},
        {"socket.gaierror: [Errno -3] Temporary failure in name resolution", ModelFetchError::networkUnavailable()},
        {"ConnectionError: x\nOSError: No space left on device", ModelFetchError::outOfDiskSpace(0)},
        {"Traceback:\n  File x\nValueError: bad repo  \n\n \t \r\n", ModelFetchError::failed("ValueError: bad repo")},
        {"first\u2028second\u2029", ModelFetchError::failed("second")},
        {"", ModelFetchError::failed("no details")},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelFetchPlan::classify(c.text), c.expected) << c.text;
    EXPECT_EQ(ModelFetchError::failed("HTTPError: 500").description(),
              "Downloading the speech models stopped: HTTPError: 500. Try again.");
}

TEST(BundledEngineModelFetcher, DownloadsOnlyWhatIsMissingAndStopsAtTheFirstFailure) {
    std::map<std::string, std::int64_t> present = {{"a/a", 100}, {"b/b", 0}, {"c/c", 0}};
    std::vector<std::string> runs;
    int diskChecks = 0;
    BundledEngineModelFetcher::Options options;
    options.bytesPresent = [&](const Model& m) { return present[m.repoID]; };
    options.availableBytes = [&] {
        ++diskChecks;
        return std::int64_t{1'000'000};
    };
    options.run = [&](const std::string& repo) -> std::optional<ModelFetchError> {
        runs.push_back(repo);
        if (repo == "b/b") {
            present["b/b"] = 250;
            return std::nullopt;
        }
        return ModelFetchError::networkUnavailable();
    };
    options.progressInterval = std::chrono::milliseconds(1);
    BundledEngineModelFetcher fetcher("/nonexistent/OrvelEngine", options);
    std::vector<std::int64_t> reports;
    const Model a{"a/a", 100}, b{"b/b", 200}, c{"c/c", 300};

    // With nothing missing, or nothing asked for, the fetch succeeds before it reaches the disk
    // check, a run or a progress report.
    EXPECT_EQ(fetcher.fetch({a}, [&](std::int64_t n) { reports.push_back(n); }), std::nullopt);
    EXPECT_EQ(fetcher.fetch({}, [&](std::int64_t n) { reports.push_back(n); }), std::nullopt);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(diskChecks, 0);
    EXPECT_TRUE(runs.empty());

    // a is already complete and gets no run. The fake run leaves 250 bytes for b, capped at its
    // expected 200, so the last report is 100 + 200 = 300.
    EXPECT_EQ(fetcher.fetch({a, b}, [&](std::int64_t n) { reports.push_back(n); }), std::nullopt);
    EXPECT_EQ(reports.back(), 300);  // more than expected counts as complete
    EXPECT_EQ(runs, std::vector<std::string>{"b/b"});

    // b has to be missing again, or the fetcher would skip it as complete and its absence from
    // runs would not prove that c's failure ended the fetch.
    present["b/b"] = 0;
    runs.clear();
    EXPECT_EQ(fetcher.fetch({c, b}, nullptr), ModelFetchError::networkUnavailable());
    EXPECT_EQ(runs, std::vector<std::string>{"c/c"});

    // b and c are both still at zero, so 500 bytes are needed and 600 must be free. With 500 free
    // the fetch fails before a run starts.
    options.availableBytes = [] { return std::int64_t{500}; };
    BundledEngineModelFetcher cramped("/nonexistent/OrvelEngine", options);
    runs.clear();
    EXPECT_EQ(cramped.fetch({b, c}, nullptr), ModelFetchError::outOfDiskSpace(500));
    EXPECT_TRUE(runs.empty());
}

// The application that started a download is killed outright (no quit path runs): the download
// ends with it instead of running on under init. The application blocks the termination signals,
// as OrvelShell does, and the download must not inherit that.
TEST(BundledEngineModelFetcher, ADownloadEndsWithTheApplicationThatStartedIt) {
    const fs::path dir = scratch("orphan-download");
    const fs::path pidFile = dir / "download.pid";
    const fs::path engine = dir / "OrvelEngine";
    testing::writeSleepingHelper(engine, pidFile);
    EXPECT_EQ(testing::helperOutlivesKilledApplication(
                  pidFile,
                  [&] {
                      // No run function is set here, so the fetcher starts the helper executable
                      // itself. Zero bytes present makes the model missing, and 2^40 bytes free
                      // gets past the disk check; otherwise no process would start.
                      BundledEngineModelFetcher::Options options;
                      options.bytesPresent = [](const Model&) { return std::int64_t{0}; };
                      options.availableBytes = [] { return std::int64_t{1} << 40; };
                      BundledEngineModelFetcher fetcher(engine, options);
                      fetcher.fetch({{"test-org/slow", 10}}, nullptr);
                  }),
              "");
}

#ifdef ORVEL_TEST_BUNDLE

// A hub on loopback with one small repository, and the engine executable's download mode against it.
class FixtureHub {
public:
    FixtureHub() {
        // The sha given here, abc123, comes back in the download path below and as the snapshot
        // folder name. The space in one file name checks that it survives both the request and the
        // file system.
        server_.Get("/api/models/test-org/tiny-model/revision/main", [](const httplib::Request&,
                                                                        httplib::Response& res) {
            res.set_content(
                R"({"sha":"abc123","siblings":[{"rfilename":"config.json"},{"rfilename":"weights/model part.bin"}]})",
                "application/json");
        });
        server_.Get("/api/models/test-org/unsafe/revision/main", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"sha":"abc123","siblings":[{"rfilename":"../../../escape"}]})", "application/json");
        });
        server_.Get(R"(/test-org/tiny-model/resolve/abc123/(.+))",
                    [](const httplib::Request& req, httplib::Response& res) {
                        if (req.matches[1] == "config.json") {
                            res.set_header("ETag", "\"c0ffee\"");
                            res.set_content(R"({"model_type":"tiny"})", "application/json");
                        } else if (req.matches[1] == "weights/model part.bin") {
                            res.set_header("X-Linked-Etag", "\"5eed\"");
                            res.set_content(std::string(4096, '\x01'), "application/octet-stream");
                        } else {
                            res.status = 404;
                        }
                    });
        // The port is bound before the thread starts, so it is final when the constructor returns,
        // and the wait that follows keeps tests from sending requests before the server runs.
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FixtureHub() {
        // stop() makes the listen call return; without it join would block, and destroying a
        // thread that is still joinable ends the process.
        server_.stop();
        thread_.join();
    }
    int port = 0;

private:
    httplib::Server server_;
    std::thread thread_;
};

TEST(BundledEngineModelFetcher, TheEngineDownloadsARepositoryIntoTheHubLayout) {
    FixtureHub hub;
    const fs::path cache = scratch("hub-cache");
    setenv("HF_ENDPOINT", ("http://127.0.0.1:" + std::to_string(hub.port)).c_str(), 1);
    setenv("HF_HUB_CACHE", cache.c_str(), 1);
    const fs::path engine = fs::path(ORVEL_TEST_BUNDLE) / "Contents/Resources/engine-runtime/bin/OrvelEngine";
    BundledEngineModelFetcher fetcher(engine);
    const Model tiny{"test-org/tiny-model", 21 + 4096};
    std::vector<std::int64_t> reports;
    EXPECT_EQ(fetcher.fetch({tiny}, [&](std::int64_t n) { reports.push_back(n); }), std::nullopt);
    // The files plus the revision named in refs/main.
    EXPECT_EQ(HuggingFaceCache::bytesPresent(tiny, cache), tiny.expectedBytes + 6);
    // The config body is 21 bytes and the weights 4096. The cache holds 4123 with the six bytes of
    // the revision, but progress is capped at the expected 4117.
    EXPECT_EQ(reports.back(), tiny.expectedBytes);
    const fs::path repo = cache / "models--test-org--tiny-model";
    // The snapshot entry has to be a link, yet file_size follows it and reports the 4096 bytes of
    // the blob. The config blob is named by its ETag without the quotes.
    EXPECT_TRUE(fs::is_symlink(repo / "snapshots/abc123/weights/model part.bin"));
    EXPECT_EQ(fs::file_size(repo / "snapshots/abc123/weights/model part.bin"), 4096u);
    EXPECT_EQ(fs::file_size(repo / "blobs/c0ffee"), 21u);
    std::ifstream ref(repo / "refs/main");
    std::string revision;
    ref >> revision;
    EXPECT_EQ(revision, "abc123");

    // The hub has no route for this repository and answers 404, which must come back as a general
    // failure with its reason kept, not as a network problem.
    const auto missing = fetcher.fetch({{"test-org/absent", 10}}, nullptr);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind, ModelFetchError::Kind::failed);
    EXPECT_NE(missing->reason.find("RepositoryNotFoundError: 404"), std::string::npos) << missing->reason;

    const auto unsafe = fetcher.fetch({{"test-org/unsafe", 10}}, nullptr);
    ASSERT_TRUE(unsafe.has_value());
    EXPECT_NE(unsafe->reason.find("unsafe file name"), std::string::npos);
    EXPECT_FALSE(fs::exists(cache.parent_path().parent_path() / "escape"));

    // A port just found free has no listener, so the connection is refused and the result is a
    // network failure.
    setenv("HF_ENDPOINT", ("http://127.0.0.1:" + std::to_string(testsupport::freePort())).c_str(), 1);
    EXPECT_EQ(fetcher.fetch({{"test-org/other", 10}}, nullptr), ModelFetchError::networkUnavailable());
    unsetenv("HF_ENDPOINT");
    unsetenv("HF_HUB_CACHE");
}

#endif

}  // namespace
}  // namespace orvel::engineclient
