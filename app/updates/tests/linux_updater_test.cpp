// The updater end to end over an in-memory transport, with real signed archives and a real bundle
// folder: a good update swaps the bundle and relaunches; anything unverified installs nothing and
// leaves the bundle byte-identical. Automatic checks follow consent on a virtual clock.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "app/preferences/settings_keys.h"
#include "app/runtime/executor.h"
#include "app/text/interface_text.h"
#include "app/updates/app_update_checker.h"
#include "app/updates/curl_update_transport.h"
#include "app/updates/linux_updater.h"
#include "app/updates/tests/update_fixtures.h"
#include "app/updates/update_check_policy.h"
#include "testsupport/pseudo_language.h"
#include "testsupport/interface_language.h"
#include "testsupport/test_authority.h"

namespace orvel::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::updates::testing;

// Drives LinuxUpdater, and AppUpdateChecker on top of it, from the feed to the swapped bundle. The
// transport serves bodies from a map and logs each URL, the driver turns what it is told into
// strings and keeps the reply callbacks, and a manual executor supplies virtual time. A typical
// test publishes a feed and an archive, starts the updater, asks for a check, pumps the main
// executor and answers through the kept reply. Results are read from the driver's events, the
// transport's log and the bundle on disk. Derived fixtures swap one piece: the bundle's
// filesystem, the source of the archive, or who owns the updater.
struct FakeTransport : UpdateTransport {
    std::map<std::string, std::string> bodies;
    std::vector<std::string> requests;
    std::variant<Response, std::string> get(const std::string& url, std::uint64_t maxBytes,
                                            const std::function<void(std::uint64_t)>& onLength,
                                            const std::function<void(std::uint64_t)>& onData) override {
        // Logged before the lookup, so a request for an unknown URL counts as well. Tests compare
        // this list to prove that something was not fetched.
        requests.push_back(url);
        auto it = bodies.find(url);
        if (it == bodies.end()) return Response{404, ""};
        if (it->second.size() > maxBytes) return std::string("The update server sent more than expected.");
        // The body counts as one piece: the announced length and the data received are the same
        // number.
        if (onLength) onLength(it->second.size());
        if (onData) onData(it->second.size());
        return Response{200, it->second};
    }
    std::vector<fs::path> files;
    // When set, archives come from a real server through it.
    std::shared_ptr<UpdateTransport> systemTransport;
    std::variant<long, std::string> download(const std::string& url, const fs::path& file, const DownloadLimits& limits,
                                             const std::function<void(std::uint64_t)>& onLength,
                                             const std::function<void(std::uint64_t)>& onData,
                                             const runtime::CancellationToken& cancel) override {
        requests.push_back(url);
        files.push_back(file);
        // The request is already in the log here, so tests can count it even when a real server
        // answers it.
        if (systemTransport) return systemTransport->download(url, file, limits, onLength, onData, cancel);
        auto it = bodies.find(url);
        // A missing archive is an HTTP status, not a message: the string alternative stands for a
        // transfer that failed or was refused.
        if (it == bodies.end()) return 404L;
        if (it->second.size() > limits.maxBytes) return std::string("The update server sent more than expected.");
        if (onLength) onLength(it->second.size());
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the data is reported and the status returned.
        std::ofstream(file, std::ios::binary) << it->second;
        if (onData) onData(it->second.size());
        return 200L;
    }
};

// Records the calls that matter as short strings, in order, and answers none of them. A check
// being shown, progress and dismissal leave no event, so the lists the tests compare hold just the
// turning points.
struct ScriptedDriver : UpdateUserDriver {
    std::vector<std::string> events;
    // Empty until the updater offers an update or has one ready. The updater waits at that step
    // until the test calls the stored reply, so a test can stop there and look at the disk.
    ChoiceReply found, ready;
    std::function<void()> cancelDownload;
    std::uint64_t received = 0;
    void showPermissionRequest(std::function<void(bool, bool)>) override {}
    void showUserInitiatedUpdateCheck(std::function<void()>) override {}
    void showUpdateFound(const FoundUpdate& item, bool user, ChoiceReply reply) override {
        events.push_back("found " + item.displayVersion + (user ? " user" : " background"));
        found = std::move(reply);
    }
    // The acknowledgement is dropped without being called. OlderOrHttpReleasesAreNeverOffered
    // checks again straight after this event, so a new check must not depend on it.
    void showUpdateNotFound(const std::string&, std::function<void()>) override { events.push_back("not found"); }
    void showUpdaterError(const std::string& d, std::function<void()>) override { events.push_back("error " + d); }
    void showUpdatesUnavailable(const std::string& why) override { events.push_back("unavailable " + why); }
    void showDownloadInitiated(std::function<void()> cancel) override {
        events.push_back("download");
        cancelDownload = std::move(cancel);
    }
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t) override {}
    // Sums up the pieces, taking each number as the size of the newest one rather than a running
    // total.
    void showDownloadDidReceiveData(std::uint64_t n) override { received += n; }
    void showDownloadDidStartExtractingUpdate() override { events.push_back("extracting"); }
    void showExtractionReceivedProgress(double) override {}
    void showReadyToInstallAndRelaunch(ChoiceReply reply) override {
        events.push_back("ready");
        ready = std::move(reply);
    }
    void showInstallingUpdate(bool terminated, std::function<void()>) override {
        events.push_back(terminated ? "installing on quit" : "installing");
    }
    void showUpdateInstalledAndRelaunched(bool r, std::function<void()>) override {
        events.push_back(r ? "relaunched" : "not relaunched");
    }
    void showUpdateInFocus() override { events.push_back("in focus"); }
    void dismissUpdateInstallation() override {}
};

constexpr const char* kFeed = "https://updates.test/feed.json";
constexpr const char* kArchiveUrl = "https://updates.test/Orvel-1.1.tar.gz";

// Gives each test an installed 1.0 bundle in a folder of its own and an updater for it that is not
// started yet. Tests needing another configuration put their own updater in its place, built from
// baseConfig().
struct Updates : ::testing::Test {
    // The process id and the test's name keep runs and tests from sharing a folder.
    fs::path root = fs::temp_directory_path() / ("orvel-updater-test-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path bundle;
    runtime::ManualExecutor main;
    SigningKey key;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<runtime::InMemorySettingsStore> store = std::make_shared<runtime::InMemorySettingsStore>();
    // The executables the updater asked to start again; the hook in SetUp fills this and starts no
    // process.
    std::vector<fs::path> relaunched;
    std::shared_ptr<LinuxUpdater> updater;
    // Where blocking work runs; unset, it runs inline.
    std::function<void(std::function<void()>)> background;

    // Where the installed bundle lives; a test may put it on another filesystem than the rest.
    virtual fs::path bundleHome() const { return root / "apps"; }

    // The feed, key, transport and store every updater here talks to, running version 1.0.
    LinuxUpdaterConfig baseConfig() const {
        LinuxUpdaterConfig config;
        config.feedURL = kFeed;
        config.publicKeyHex = key.publicHex();
        config.runningVersion = "1.0";
        config.transport = transport;
        config.store = store;
        // Copied when the configuration is made, so a fixture that wants threads must set it
        // before SetUp runs; UpdatesOverLoopback does so in its constructor.
        config.runInBackground = background;
        return config;
    }

    void SetUp() override {
        bundle = bundleHome() / "Orvel.app";
        fs::remove_all(root);
        // Removed separately because a derived fixture may place it outside root. Clearing first
        // also matters because one test calls SetUp again for each of its cases.
        fs::remove_all(bundleHome());
        for (const auto& e : bundleEntries("1.0")) {
            // Entry paths start with the bundle's own folder, so they are joined to its parent.
            // The installed copy thus has the same layout as the archives the tests publish.
            if (e.kind == ArchiveEntry::Kind::file) writeFile(bundle.parent_path() / e.path, e.content);
        }
        LinuxUpdaterConfig config = baseConfig();
        config.bundle = bundle;
        config.runningExecutable = bundle / "Contents/MacOS/OrvelShell";
        // Returning true reports a successful start, which the driver then sees as "relaunched".
        config.relaunch = [this](const fs::path& exe) {
            relaunched.push_back(exe);
            return true;
        };
        updater = LinuxUpdater::make(main, driver, config);
    }
    void TearDown() override {
        fs::remove_all(root);
        fs::remove_all(bundleHome());
    }

    // Serves an archive together with a feed naming it as the one release. Unless a signature is
    // passed, it is a valid one over exactly these bytes, and the length is the archive's real
    // size, so an archive refused later is refused for something else.
    void publish(const std::string& archive, const std::string& version, std::string url = kArchiveUrl,
                 std::optional<std::string> signature = std::nullopt) {
        transport->bodies[url] = archive;
        transport->bodies[kFeed] = R"([{"version": ")" + version + R"(", "url": ")" + url + R"(", "length": )" +
                                   std::to_string(archive.size()) + R"(, "signature": ")" +
                                   signature.value_or(key.sign(archive)) + R"("}])";
    }
    // Takes an update from the check to the point where it is ready or has failed. The assertion
    // leaves this helper, not the calling test, so callers still check the driver's replies or
    // events themselves.
    void checkAndInstall() {
        updater->start();
        updater->checkForUpdates();
        main.runUntilIdle();
        ASSERT_TRUE(driver->found) << ::testing::PrintToString(driver->events);
        driver->found(UpdateChoice::install);
        // Background work runs inline in this fixture, so one pump carries the download, the
        // verification and the unpacking through to their last event.
        main.runUntilIdle();
    }
};

TEST_F(Updates, SignedNewerBundleIsSwappedInAndRelaunched) {
    publish(makeArchive(bundleEntries("1.1")), "1.1");
    checkAndInstall();
    ASSERT_TRUE(driver->ready) << ::testing::PrintToString(driver->events);
    driver->ready(UpdateChoice::install);
    // Nothing is pumped after the reply, so the swap and the relaunch have to be finished when
    // that call returns.
    EXPECT_EQ(driver->events, (std::vector<std::string>{"found 1.1 user", "download", "extracting", "ready",
                                                        "installing", "relaunched"}));
    EXPECT_EQ(UpdateArchive::readBundleInfo(bundle)->version, "1.1");
    // The replaced bundle stays beside the new one until newVersionStarted() is called, so the old
    // version is still there if the new one never starts.
    EXPECT_EQ(UpdateArchive::readBundleInfo(UpdateInstaller::previousPath(bundle))->version, "1.0");
    ASSERT_EQ(relaunched.size(), 1u);
    EXPECT_EQ(relaunched[0], bundle / "Contents/MacOS/OrvelShell");
    EXPECT_TRUE(fs::status(relaunched[0]).permissions() != fs::perms::none);
    updater->newVersionStarted();
    EXPECT_FALSE(fs::exists(UpdateInstaller::previousPath(bundle)));
}

TEST_F(Updates, DismissedRelaunchInstallsOnQuit) {
    publish(makeArchive(bundleEntries("1.1")), "1.1");
    checkAndInstall();
    // Declining the relaunch keeps the update staged: the bundle still reads 1.0 until
    // installOnQuit() swaps it, and that path starts nothing again.
    driver->ready(UpdateChoice::dismiss);
    EXPECT_EQ(UpdateArchive::readBundleInfo(bundle)->version, "1.0");
    updater->installOnQuit();
    EXPECT_EQ(UpdateArchive::readBundleInfo(bundle)->version, "1.1");
    EXPECT_TRUE(relaunched.empty());
}

TEST_F(Updates, UnverifiedOrUnfitUpdatesInstallNothing) {
    const std::string good = makeArchive(bundleEntries("1.1"));
    std::string changed = good;
    // Flips one bit and keeps the size. The case below signs the unchanged archive, so the
    // announced length is right and just the signature disagrees.
    changed[changed.size() / 2] ^= 0x01;
    auto escaping = bundleEntries("1.1");
    // One step up from Orvel.app is the folder being unpacked into, so the second step leaves it.
    escaping.push_back({"Orvel.app/../../escaped.txt", ArchiveEntry::Kind::file, "x"});
    auto absolute = bundleEntries("1.1");
    absolute.push_back({"/tmp/orvel-absolute-entry.txt", ArchiveEntry::Kind::file, "x"});
    auto outwardLink = bundleEntries("1.1");
    // The link sits in Orvel.app/Contents, so two steps up reach the unpacking folder and four end
    // two levels above it.
    outwardLink.push_back({"Orvel.app/Contents/home", ArchiveEntry::Kind::symlink, "../../../.."});
    // "a" is the staging folder itself and "b/c" its parent: lexically each stays inside, together
    // they lead out, and a folder entry through "b/c" would be made outside.
    auto throughLinks = bundleEntries("1.1");
    throughLinks.push_back({"a", ArchiveEntry::Kind::symlink, "."});
    throughLinks.push_back({"b/", ArchiveEntry::Kind::directory, "", 0755});
    // Read as text, b/../a/.. is the unpacking folder. Followed on disk, "a" leads to that folder
    // and the last step goes to its parent, so a check of the text alone would let it pass.
    throughLinks.push_back({"b/c", ArchiveEntry::Kind::symlink, "../a/.."});
    throughLinks.push_back({"b/c/escaped-dir/", ArchiveEntry::Kind::directory, "", 0755});
    auto fifo = bundleEntries("1.1");
    fifo.push_back({"Orvel.app/Contents/pipe", ArchiveEntry::Kind::fifo, ""});
    auto hardlink = bundleEntries("1.1");
    hardlink.push_back({"Orvel.app/Contents/passwd", ArchiveEntry::Kind::hardlink, "/etc/passwd"});
    struct Case {
        const char* name;
        std::string archive;
        std::string version;
        std::string url;
        // Without a value publish() signs the archive properly. Those cases get past the signature
        // and must be stopped by what the archive holds.
        std::optional<std::string> signature;
    } cases[] = {
        {"changed byte", changed, "1.1", kArchiveUrl, key.sign(good)},
        {"../ entry", makeArchive(escaping), "1.1", kArchiveUrl, std::nullopt},
        {"absolute entry", makeArchive(absolute), "1.1", kArchiveUrl, std::nullopt},
        {"link leaving the folder", makeArchive(outwardLink), "1.1", kArchiveUrl, std::nullopt},
        {"links that lead out together", makeArchive(throughLinks), "1.1", kArchiveUrl, std::nullopt},
        {"special file", makeArchive(fifo), "1.1", kArchiveUrl, std::nullopt},
        {"hard link", makeArchive(hardlink), "1.1", kArchiveUrl, std::nullopt},
        {"announced newer, holds older", makeArchive(bundleEntries("0.9")), "1.1", kArchiveUrl, std::nullopt},
        {"other application", makeArchive(bundleEntries("1.1", "org.example.other")), "1.1", kArchiveUrl, std::nullopt},
        {"two bundles", makeArchive([] {
             auto e = bundleEntries("1.1");
             // The second bundle announces the same version as the first, so it is the number of
             // bundles that rules the archive out, not an old version.
             e.push_back({"Second.app/Contents/Info.json", ArchiveEntry::Kind::file, infoJson("1.1")});
             return e;
         }()),
         "1.1", kArchiveUrl, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the folders and the updater for each case. The driver and the transport carry
        // on, so events pile up across cases and the last one is the one to read.
        TearDown();
        SetUp();
        // Covers the whole folder around the bundle, so a staging folder left behind would differ
        // from this as much as a changed bundle.
        const auto before = snapshot(bundleHome());
        publish(c.archive, c.version, c.url, c.signature);
        checkAndInstall();
        EXPECT_FALSE(driver->ready);
        ASSERT_FALSE(driver->events.empty());
        EXPECT_EQ(driver->events.back().rfind("error ", 0), 0u) << driver->events.back();
        EXPECT_EQ(snapshot(bundleHome()), before);
        EXPECT_FALSE(fs::exists(root / "escaped.txt"));
        // The entry's exact landing place does not matter here: the name must not turn up anywhere
        // below the test's folder.
        for (const auto& e : fs::recursive_directory_iterator(root))
            EXPECT_NE(e.path().filename(), "escaped-dir") << e.path();
        EXPECT_FALSE(fs::exists("/tmp/orvel-absolute-entry.txt"));
        EXPECT_TRUE(relaunched.empty());
    }
}

TEST_F(Updates, OlderOrHttpReleasesAreNeverOffered) {
    const std::string archive = makeArchive(bundleEntries("0.9"));
    publish(archive, "0.9");
    updater->start();
    updater->checkForUpdates();
    main.runUntilIdle();
    // 0.9 is below the running 1.0, so a correctly signed release still counts as no update and is
    // not an error.
    EXPECT_EQ(driver->events, std::vector<std::string>{"not found"});
    // This release is newer and properly signed, so the plain http address is what keeps it from
    // being offered.
    publish(makeArchive(bundleEntries("1.1")), "1.1", "http://updates.test/Orvel-1.1.tar.gz");
    updater->checkForUpdates();
    main.runUntilIdle();
    EXPECT_EQ(driver->events.back(), "not found");
    // One feed request per check and no archive request: both releases were turned down from the
    // feed alone.
    EXPECT_EQ(transport->requests, (std::vector<std::string>{kFeed, kFeed}));
}

// Without a key nothing could ever be installed: nothing is fetched, no automatic check runs, and a
// check the user asks for says why without calling it a failed check.
TEST_F(Updates, NoBuiltInKeyFetchesNothing) {
    LinuxUpdaterConfig config = baseConfig();
    config.publicKeyHex.clear();
    config.bundle = bundle;
    config.runningExecutable = bundle / "Contents/MacOS/OrvelShell";
    // Takes the place of the updater from SetUp, which was never started and so has fetched
    // nothing.
    updater = LinuxUpdater::make(main, driver, config);
    EXPECT_FALSE(updater->canInstallUpdates());
    publish(makeArchive(bundleEntries("1.1")), "1.1");
    updater->start();
    updater->setAutomaticallyChecks(true);
    // Two days would hold several daily checks, so an empty event list and no last check date show
    // that none was scheduled.
    main.advance(48h);
    main.runUntilIdle();
    EXPECT_TRUE(driver->events.empty());
    EXPECT_FALSE(updater->lastCheckDate()) << "no automatic check ran";
    updater->checkForUpdates();
    main.runUntilIdle();
    EXPECT_EQ(driver->events,
              std::vector<std::string>{
                  "unavailable This copy of Orvel has no key to check updates with, so it installs none."});
    // A valid feed and archive were published above, so an empty log means the updater never
    // asked, not that it found nothing.
    EXPECT_TRUE(transport->requests.empty());
}

// The user is told in the interface language.
TEST_F(Updates, NoBuiltInKeyIsSaidInTheInterfaceLanguage) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    LinuxUpdaterConfig config = baseConfig();
    config.publicKeyHex.clear();
    config.bundle = bundle;
    config.runningExecutable = bundle / "Contents/MacOS/OrvelShell";
    updater = LinuxUpdater::make(main, driver, config);
    updater->start();
    updater->checkForUpdates();
    main.runUntilIdle();
    ASSERT_EQ(driver->events.size(), 1u);
    ASSERT_EQ(driver->events[0].rfind("unavailable ", 0), 0u) << driver->events[0];
    // The driver puts "unavailable " in front of the message, so it is cut off and just the
    // updater's own text is tested.
    EXPECT_TRUE(testsupport::lookedUp(driver->events[0].substr(std::string("unavailable ").size())))
        << driver->events[0];
}

// The feed is not signed: an announced size past what any update can be is refused before a byte
// of the archive is fetched.
TEST_F(Updates, AnArchiveAnnouncedPastTheCapIsNeverFetched) {
    publish(makeArchive(bundleEntries("1.1")), "1.1");
    // Replaces the feed publish() wrote and leaves the real archive in place. The announced
    // length, 600,000,000,000 bytes, then has nothing to do with what a download would return.
    transport->bodies[kFeed] = R"([{"version": "1.1", "url": ")" + std::string(kArchiveUrl) +
                               R"(", "length": 600000000000, "signature": "c2ln"}])";
    checkAndInstall();
    ASSERT_FALSE(driver->events.empty());
    EXPECT_EQ(driver->events.back().rfind("error ", 0), 0u) << driver->events.back();
    // The update is offered and the user accepts it; the refusal comes after that choice and
    // before any request for the archive.
    EXPECT_EQ(transport->requests, std::vector<std::string>{kFeed});
}

TEST_F(Updates, ARunningExecutableOutsideTheBundleIsAnError) {
    // A value returned by install() is the reason for a refusal. The executable named here lies
    // outside the bundle, and the version read next shows that the bundle was not touched.
    EXPECT_TRUE(UpdateInstaller::install(bundle, root / "new.app", root / "elsewhere/OrvelShell").has_value());
    EXPECT_EQ(UpdateArchive::readBundleInfo(bundle)->version, "1.0");
}

// What the update alert reads, in the interface language: a refused install and an archive that
// holds no newer version.
TEST_F(Updates, AlertBodiesSpeakTheInterfaceLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    ASSERT_TRUE(text::InterfaceText::use("de")) << "the build's German catalog";
    const auto refused = UpdateInstaller::install(bundle, root / "new.app", root / "elsewhere/OrvelShell");
    ASSERT_TRUE(refused);
    // The exact translation is left open: the text must begin with the application's name and must
    // not contain the word "bundle".
    EXPECT_EQ(refused->find("Orvel"), 0u) << *refused;
    EXPECT_EQ(refused->find("bundle"), std::string::npos) << *refused;
    const fs::path staging = root / "staged";
    fs::create_directories(staging / "Orvel.app/Contents");
    std::ofstream(staging / "Orvel.app/Contents/Info.json") << infoJson("0.9");
    // The staged bundle holds the same 0.9 that is passed as the second argument, so the two agree
    // and the complaint left is that 0.9 is not newer than 1.0.
    const auto found = UpdateArchive::findBundle(staging, "0.9", "1.0");
    const auto* notNewer = std::get_if<std::string>(&found);
    ASSERT_TRUE(notNewer);
    EXPECT_NE(notNewer->find("0.9"), std::string::npos) << *notNewer;
    EXPECT_EQ(notNewer->find("update archive"), std::string::npos) << *notNewer;
}

// The bundle on a filesystem of its own (/dev/shm is tmpfs, the test folder is not): the update is
// staged beside the bundle, so the last rename never crosses filesystems.
struct UpdatesOnAnotherFilesystem : Updates {
    // SetUp and TearDown in the base reach the bundle through this virtual method, so the override
    // alone moves it, and the rest of the test data stays under root.
    fs::path bundleHome() const override {
        return fs::path("/dev/shm") / ("orvel-updater-apps-" + std::to_string(::getpid()));
    }
};

TEST_F(UpdatesOnAnotherFilesystem, TheBundleIsReplacedWhereverItLives) {
    struct stat here {
    }, there{};
    // The parent is examined because root itself need not exist: SetUp clears it and here writes
    // the bundle elsewhere. Equal device numbers mean one filesystem, where the test would prove
    // nothing, so it is skipped.
    ASSERT_EQ(::stat(root.parent_path().c_str(), &here), 0);
    ASSERT_EQ(::stat(bundleHome().c_str(), &there), 0);
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the test folder's filesystem here";
    publish(makeArchive(bundleEntries("1.1")), "1.1");
    checkAndInstall();
    ASSERT_TRUE(driver->ready) << ::testing::PrintToString(driver->events);
    driver->ready(UpdateChoice::install);
    EXPECT_EQ(driver->events.back(), "relaunched") << ::testing::PrintToString(driver->events);
    EXPECT_EQ(UpdateArchive::readBundleInfo(bundle)->version, "1.1");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(bundleHome())) beside.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"Orvel.app", "Orvel.app.previous"})) << "no staging folder is left";
}

// The archive from a real https server on loopback that trickles one byte every 20 ms and never ends,
// the feed from memory, the updater's work on threads of its own.
struct UpdatesOverLoopback : Updates {
    testsupport::TestAuthority authority;
    // Declared after the authority because members are built in order and the constructor reads
    // the certificate and key files from the authority's folder.
    httplib::SSLServer server{(authority.dir / "srv.pem").c_str(), (authority.dir / "srv.key").c_str()};
    std::thread serving;
    int port = 0;
    std::atomic<bool> stopping{false};
    // The list has no lock, so background work has to be launched from the thread that runs the
    // test.
    std::vector<std::thread> workers;
    std::atomic<int> workersDone{0};

    UpdatesOverLoopback() {
        // Set in the constructor because the base SetUp copies it into the updater's
        // configuration.
        background = [this](std::function<void()> work) {
            workers.emplace_back([this, work = std::move(work)] {
                work();
                // Counted after the work has returned, so a test waiting on the number knows those
                // pieces have ended and not merely begun.
                ++workersDone;
            });
        };
    }
    void SetUp() override {
        ASSERT_TRUE(authority.made);
        server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                if (stopping) return false;
                std::this_thread::sleep_for(20ms);
                return sink.write("x", 1);
            });
        });
        port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
        transport->systemTransport =
            std::make_shared<CurlUpdateTransport>("Orvel/1.0", (authority.dir / "ca.pem").string());
        // Runs last, when the server accepts connections and the real transport is in place, and
        // builds the updater from them.
        Updates::SetUp();
    }
    void TearDown() override {
        stopping = true;
        server.stop();
        if (serving.joinable()) serving.join();
        // Workers may still be writing below the test's folders, so they are joined before the
        // base removes these. The stop flag set above ends a trickle that a worker may still be
        // reading.
        for (auto& worker : workers) worker.join();
        Updates::TearDown();
    }
    // Runs the main executor's work until `done` holds or `limit` passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Real time, not the executor's virtual clock, because the server and the workers run on
        // threads of their own. When the condition already holds, this returns at once without
        // pumping.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            main.runUntilIdle();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::vector<std::string> besideTheBundle() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(bundleHome())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(UpdatesOverLoopback, CancelEndsTheTransferUnderWayAndRemovesWhatItLeft) {
    // At 50 bytes a second the announced 100 kB would take over half an hour, and no rate floor ends it.
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/trickle";
    // The 100,000 bytes just give the feed a length and a signature. The download goes to the real
    // server, which sends its trickle instead.
    publish(std::string(100'000, 'x'), "1.1", url);
    LinuxUpdaterConfig config = baseConfig();
    config.bundle = bundle;
    // The server sends at most 50 bytes a second, so a floor of 1 keeps the transfer from being
    // ended as too slow before the test cancels it.
    config.downloadLimits.minBytesPerSecond = 1;
    updater = LinuxUpdater::make(main, driver, config);
    updater->start();
    updater->checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return bool(driver->found); }, 10s)) << ::testing::PrintToString(driver->events);
    driver->found(UpdateChoice::install);
    ASSERT_TRUE(runUntil([&] { return driver->received >= 5; }, 10s)) << "the trickle did not start";
    // The two entries are the installed bundle and the staging folder of the running download.
    EXPECT_EQ(besideTheBundle().size(), 2u) << "the download is staged beside the bundle";

    driver->cancelDownload();
    // Three pieces of background work: the launch's sweep of leftover staging, the feed and the download.
    ASSERT_TRUE(runUntil([&] { return workersDone == 3; }, 5s)) << "the transfer ran on after Cancel";
    // The wait ends as soon as the third piece of work is counted, and what it posted to the main
    // executor may still be queued, so that is run before the folder and the events are read.
    main.runUntilIdle();
    EXPECT_EQ(besideTheBundle(), std::vector<std::string>{"Orvel.app"});
    EXPECT_EQ(driver->events, (std::vector<std::string>{"found 1.1 user", "download"})) << "a cancel reports nothing";
}

// The manual executor, counting delayed posts and refusing them past a cap, so a task that reposts
// itself without delay shows as a count instead of a test that never returns.
struct CountingExecutor final : runtime::Executor {
    explicit CountingExecutor(runtime::ManualExecutor& inner) : inner(inner) {}
    void post(std::function<void()> task) override { inner.post(std::move(task)); }
    runtime::TaskHandle postAfter(std::chrono::nanoseconds delay, std::function<void()> task) override {
        // Past the cap the task is dropped and the caller gets a handle whose flag is already set.
        // Refused posts are counted too, so a runaway shows in the number.
        if (++delayedPosts > kCap) return runtime::TaskHandle(std::make_shared<std::atomic<bool>>(true));
        return inner.postAfter(delay, std::move(task));
    }
    using runtime::Executor::postAfter;
    // Everything in the test that uses this executor runs on one thread, so the answer is a
    // constant.
    bool isCurrent() const override { return true; }
    const runtime::Clock& clock() const override { return inner.clock(); }
    static constexpr int kCap = 1000;
    runtime::ManualExecutor& inner;
    int delayedPosts = 0;
};

TEST_F(Updates, AnAutomaticCheckDueWhileAnUpdateIsHeldWaitsAnHourNotAMoment) {
    publish(makeArchive(bundleEntries("1.1")), "1.1");
    CountingExecutor counting(main);
    updater = LinuxUpdater::make(counting, driver, baseConfig());
    updater->start();
    updater->setAutomaticallyChecks(true);
    main.runUntilIdle();
    // The first automatic check runs as soon as checks are turned on, since the store holds no
    // earlier one.
    ASSERT_EQ(driver->events, std::vector<std::string>{"found 1.1 background"});  // held, unanswered

    const int before = counting.delayedPosts;
    main.advance(24h);
    // At 24 hours the daily check falls due and finds the offer unanswered. It may post itself
    // once more for later; a repost without delay would run up to the cap within this one advance.
    EXPECT_EQ(counting.delayedPosts - before, 1) << "the due check was rescheduled without a pause";
    main.advance(1h);
    EXPECT_EQ(counting.delayedPosts - before, 2);
    // The due times at 24 and 25 hours asked the feed nothing; the one request is the check that
    // found the update.
    EXPECT_EQ(transport->requests.size(), 1u);

    // The held update is let go: the overdue check runs at once, and the next one a day later.
    driver->found(UpdateChoice::dismiss);
    main.runUntilIdle();
    EXPECT_EQ(transport->requests.size(), 2u);
    driver->found(UpdateChoice::dismiss);
    // The day counts from the check just made, at hour 25 of the virtual clock, and not from the
    // first one. The third request is therefore due at hour 49, and the last second before it is
    // tested on its own.
    main.advance(24h - 1s);
    EXPECT_EQ(transport->requests.size(), 2u);
    main.advance(1s);
    EXPECT_EQ(transport->requests.size(), 3u);
}

// Consent on a virtual clock: the checker over the real updater, the requests counted at the transport.
struct Schedule : Updates {
    std::shared_ptr<UpdatePromptCenter> center = UpdatePromptCenter::make(main, [] { return true; });
    std::unique_ptr<AppUpdateChecker> checker;
    void SetUp() override {
        Updates::SetUp();
        // An empty feed offers nothing, so no update is held and the daily checks can follow one
        // another.
        transport->bodies[kFeed] = "[]";
        UpdateDriverPlatform platform;
        platform.log = nullptr;
        // The checker shares the executor's clock, so one advance moves its time and the scheduled
        // tasks together.
        platform.clock = main.sharedClock();
        // The checker calls this to get its updater and passes in its own driver, so the scripted
        // driver sees nothing in these tests and requests are what they count. Storing the result
        // also lets a test reach the updater directly.
        checker = std::make_unique<AppUpdateChecker>(center, platform, [this](std::shared_ptr<UpdateUserDriver> d) {
            auto u = LinuxUpdater::make(main, d, baseConfig());
            updater = u;
            return u;
        });
    }
};

TEST_F(Schedule, ConsentDecidesWhenTheFeedIsAsked) {
    runtime::InMemorySettingsStore defaults;
    defaults.set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, false);
    // Onboarding is not complete, so this launch starts nothing, and two days pass without a
    // request.
    UpdateCheckPolicy::runAtLaunch(defaults, checker.get(), [](bool) { return true; });
    main.advance(48h);
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_FALSE(checker->isStarted());

    UpdateCheckPolicy::recordAnswer(true, defaults);
    // The recorded yes is enough to start the checker at this launch, and no callback for asking
    // is passed.
    UpdateCheckPolicy::runAtLaunch(defaults, checker.get(), nullptr);
    main.runUntilIdle();
    EXPECT_EQ(transport->requests.size(), 1u);
    main.advance(24h - 1s);
    EXPECT_EQ(transport->requests.size(), 1u);
    main.advance(1s);
    EXPECT_EQ(transport->requests.size(), 2u);
    main.advance(48h);
    // Two days add two checks to the two already made, so the interval does not drift.
    EXPECT_EQ(transport->requests.size(), 4u);
}

// The last check was stamped while the clock ran a month ahead, and the clock was set back since:
// the next check comes a day from now, not a month.
TEST_F(Updates, ALastCheckLaterThanNowCountsAsMadeNow) {
    transport->bodies[kFeed] = "[]";
    const auto ahead = main.clock().now() + 24h * 30;
    // Stored as a number of seconds since the clock's epoch, the form in which the updater reads
    // its last check.
    store->set(LinuxUpdaterConfig::kLastCheckKey, std::chrono::duration<double>(ahead.time_since_epoch()).count());
    updater = LinuxUpdater::make(main, driver, baseConfig());
    updater->start();
    updater->setAutomaticallyChecks(true);
    // Taken at its word the stamp would put the next check 31 days away. Counted as now, it puts
    // it at 24 hours, neither earlier nor at once.
    main.advance(24h - 1s);
    EXPECT_TRUE(transport->requests.empty());
    main.advance(1s);
    EXPECT_EQ(transport->requests.size(), 1u);
}

TEST_F(Schedule, AfterNoCheckNowMakesExactlyOneRequest) {
    runtime::InMemorySettingsStore defaults;
    UpdateCheckPolicy::recordAnswer(false, defaults);
    UpdateCheckPolicy::runAtLaunch(defaults, checker.get(), nullptr);
    EXPECT_TRUE(UpdateCheckPolicy::handleCheckUpdatesNow(defaults, checker.get(), nullptr));
    // Three days would hold three daily checks. The single request is the one asked for by hand,
    // so asking once does not turn the schedule on.
    main.advance(72h);
    EXPECT_EQ(transport->requests.size(), 1u);
    EXPECT_FALSE(checker->automaticallyChecks());
}

TEST_F(Schedule, StartIsAttemptedOnce) {
    checker->setAutomaticallyChecks(false);
    EXPECT_FALSE(checker->isStarted());
    // Turning checks off did not start the checker, and a check asked of it in that state reaches
    // no feed.
    checker->checkForUpdates();
    main.runUntilIdle();
    EXPECT_TRUE(transport->requests.empty());
    checker->checkOnceNow();
    checker->setAutomaticallyChecks(true);
    EXPECT_TRUE(checker->isStarted());
    main.runUntilIdle();
    EXPECT_FALSE(updater->sendsSystemProfile());
}

}  // namespace
}  // namespace orvel::updates

namespace orvel::updates {
namespace {

// Staging folders an earlier run left beside the bundle (a quit mid-download, a crash, a logout with
// an update staged) go at the next launch; a running process's staging, a link, and folders of other
// names stay.
TEST_F(Updates, LeftoverStagingFoldersAreSweptAtLaunch) {
    const fs::path apps = bundle.parent_path();
    // A pid no process has: a child that has ended and been reaped.
    const pid_t ended = [] {
        const pid_t child = ::fork();
        // _exit ends the child at once, without exit handlers or flushing buffers copied from the
        // test process.
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    // The last number in the name is the process that made the folder, and the sweep decides by it
    // whether the folder still has an owner.
    const fs::path leftDownload = apps / (".orvel-update-123-" + std::to_string(ended));
    const fs::path leftStaged = apps / (".orvel-update-456-" + std::to_string(ended));
    // The parent of the test process serves as a live process other than this one.
    const fs::path running = apps / (".orvel-update-789-" + std::to_string(::getppid()));
    const fs::path elsewhere = root / "elsewhere";
    writeFile(leftDownload / "update.tar.gz", std::string(4096, 'x'));
    writeFile(leftStaged / "Orvel.app/Contents/Info.json", "{}");
    fs::create_directories(running);
    writeFile(elsewhere / "keep.txt", "mine");
    // The name carries the ended process's number, so it looks like a leftover. Deleting through
    // the link would take the file in its target, which is what the check on keep.txt guards.
    fs::create_directory_symlink(elsewhere, apps / (".orvel-update-999-" + std::to_string(ended)));
    fs::create_directories(apps / "Other.app");

    updater->start();
    // The sweep is background work begun by start(). It runs inline here, so after the pump the
    // folders can be examined without waiting.
    main.runUntilIdle();
    EXPECT_FALSE(fs::exists(leftDownload));
    EXPECT_FALSE(fs::exists(leftStaged));
    EXPECT_TRUE(fs::exists(running)) << "another running process's staging is its own";
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt")) << "a link is not followed";
    EXPECT_TRUE(fs::exists(apps / "Other.app"));
    EXPECT_TRUE(fs::exists(bundle));
}

// A build without a feed address looks for nothing and says so when asked.
TEST_F(Updates, WithoutAFeedAddressNothingIsFetched) {
    LinuxUpdaterConfig config = baseConfig();
    config.feedURL = "";
    config.bundle = bundle;
    // A separate updater, so the one from SetUp stays unstarted and adds no events.
    auto bare = LinuxUpdater::make(main, driver, config);
    bare->start();
    bare->checkForUpdates();
    main.runUntilIdle();
    EXPECT_TRUE(transport->requests.empty());
    ASSERT_EQ(driver->events.size(), 1u);
    // Told as an error, unlike a missing key, which the driver hears about as "unavailable". There
    // is just one event, so starting alone said nothing.
    EXPECT_EQ(driver->events[0], "error This copy of Orvel has no update feed address, so it looks for no updates.");
    EXPECT_EQ(preferences::SettingsKeys::stringValue(runtime::InMemorySettingsStore(), LinuxUpdaterConfig::kFeedURLKey),
              "")
        << "the build names no feed of its own";
}

}  // namespace
}  // namespace orvel::updates
