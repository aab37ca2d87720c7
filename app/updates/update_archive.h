// The safety steps between a downloaded update archive and an installable bundle: the feed, the
// Ed25519 signature over the whole archive (checked before anything is unpacked), unpacking that
// refuses absolute paths, "..", any entry or link that resolves outside the staging folder through
// what is already unpacked, special files and oversize contents, and the check that the result is
// one bundle of this application with exactly the announced version, newer than the running one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel::updates {

inline constexpr const char* kBundleIdentifier = "com.orvelapp.orvel.shell";

struct UpdateFeedItem {
    std::string version;       // compared with the running bundle's CFBundleVersion
    std::string shortVersion;  // shown to the user
    std::string url;           // https only
    std::uint64_t length = 0;  // exact archive size in bytes
    std::string signature;     // Ed25519 over the whole archive, base64
};

struct UpdateFeed {
    static constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
    // A JSON list of releases; items that lack a field or name a non-https archive are skipped.
    static std::variant<std::vector<UpdateFeedItem>, std::string> parse(std::string_view json);
    // Dotted numeric comparison ("1.10" > "1.9"); a non-numeric part compares as text.
    static int compareVersions(std::string_view a, std::string_view b);
    // The newest item newer than `running`, skipping the version the user chose to skip.
    static std::optional<UpdateFeedItem> newest(const std::vector<UpdateFeedItem>& items, const std::string& running,
                                                const std::string& skipped = "");
    static bool isHttps(std::string_view url);
};

struct UpdateArchive {
    static constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
    static constexpr std::uint64_t kMaxEntries = 200000;

    // Decodes a 32-byte key from hex; none when malformed.
    static std::optional<std::vector<std::uint8_t>> publicKeyFromHex(std::string_view hex);
    static bool verify(std::string_view archive, std::string_view signatureBase64,
                       const std::vector<std::uint8_t>& publicKey);
    // The same over an archive file, mapped rather than read into memory.
    static bool verifyFile(const std::filesystem::path& archive, std::string_view signatureBase64,
                           const std::vector<std::uint8_t>& publicKey);

    // Unpacks the archive file into `staging` (which must exist and be empty). The error is a
    // sentence for the log and the alert; on error the staging folder may hold partial contents and
    // is to be removed.
    static std::optional<std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                             std::uint64_t maxUnpackedBytes = kMaxUnpackedBytes);

    struct BundleInfo {
        std::string identifier;
        std::string version;
        std::string shortVersion;
        // The key updates of this bundle must be signed with, when the bundle names one.
        std::string updatePublicKey;
    };
    static std::optional<BundleInfo> readBundleInfo(const std::filesystem::path& bundle);
    // The one "*.app" folder at the top of `staging` with this application's identifier and exactly
    // `expectedVersion`, newer than `runningVersion`; else the reason.
    static std::variant<std::filesystem::path, std::string> findBundle(const std::filesystem::path& staging,
                                                                       const std::string& expectedVersion,
                                                                       const std::string& runningVersion);
};

// Installing is two renames: the running bundle moves aside to "<bundle>.previous" and the new one
// takes its place; if the second rename fails the first is undone.
struct UpdateInstaller {
    static std::filesystem::path previousPath(const std::filesystem::path& bundle);
    // Only when `runningExecutable` lies inside `bundle`.
    static std::optional<std::string> install(const std::filesystem::path& bundle,
                                              const std::filesystem::path& newBundle,
                                              const std::filesystem::path& runningExecutable);
    // After the new version has started: the kept old bundle is no longer needed.
    static void removePrevious(const std::filesystem::path& bundle);
};

}  // namespace orvel::updates
