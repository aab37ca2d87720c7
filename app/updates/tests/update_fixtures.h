// Test fixtures for updates: an Ed25519 key pair, archives built entry by entry, and a bundle
// folder with an information file and an executable.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvel::updates::testing {

// Makes the inputs that update tests feed in: signatures, compressed archives and bundle trees,
// with helpers that write, read and compare files. The pieces chain: bundleEntries lists a
// bundle's entries, makeArchive packs them into bytes, sign covers exactly those bytes, and
// publicHex gives the matching key as the hex text that UpdateArchive::publicKeyFromHex reads. A
// signature holds only for the unchanged bytes and for the key of the same SigningKey object,
// since every object generates its own.
struct SigningKey {
    EVP_PKEY* key = nullptr;
    SigningKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(key); }
    // The object owns its key and frees it once; a copy would free the same key a second time.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicHex() const {
        unsigned char raw[32];
        size_t n = sizeof raw;
        // n goes in as the room in raw and comes back as the number of bytes written.
        EVP_PKEY_get_raw_public_key(key, raw, &n);
        static const char* digits = "0123456789abcdef";
        std::string hex;
        // The high half of the byte comes first: 0xa7 gives 167 >> 4 = 10, "a", then 167 & 15 = 7,
        // "7". 32 bytes make 64 digits.
        for (size_t i = 0; i < n; ++i) hex += digits[raw[i] >> 4], hex += digits[raw[i] & 15];
        return hex;
    }
    std::string sign(const std::string& data) const {
        unsigned char sig[64];
        size_t n = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing; for the same reason the data is
        // signed in one call rather than in pieces.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        // 64 signature bytes become 22 groups of four, 88 characters ending in "==", and
        // EVP_EncodeBlock adds a terminating zero, so 100 is enough.
        unsigned char b64[100];
        const int len = EVP_EncodeBlock(b64, sig, static_cast<int>(n));
        return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len));
    }
};

struct ArchiveEntry {
    std::string path;
    enum class Kind { file, directory, symlink, fifo, hardlink } kind = Kind::file;
    std::string content;  // file content or link target
    int mode = 0644;
};

// A gzip-compressed tar of the entries, in memory.
inline std::string makeArchive(const std::vector<ArchiveEntry>& entries) {
    // libarchive writes into this block and cannot grow it, so the compressed result must fit in 8
    // MiB; used tracks how much is filled.
    std::vector<char> buffer(8 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        using K = ArchiveEntry::Kind;
        switch (e.kind) {
            case K::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A tar header carries the size, so it must be set before the header is written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case K::directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case K::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case K::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
            case K::hardlink:
                // A hard link is an ordinary file entry with a link name and no data of its own.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == ArchiveEntry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out the end of the tar and gzip streams and so settles used; the bytes may be
    // copied only after it.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

inline std::string infoJson(const std::string& version, const std::string& identifier = "com.orvelapp.orvel.shell") {
    // The values are pasted in unescaped, so they must hold no quotes or backslashes.
    return R"({"CFBundleIdentifier": ")" + identifier + R"(", "CFBundleVersion": ")" + version +
           R"(", "CFBundleShortVersionString": ")" + version + R"("})";
}

// The entries of a bundle "Orvel.app" whose executable is a shell script printing its version.
inline std::vector<ArchiveEntry> bundleEntries(const std::string& version,
                                               const std::string& identifier = "com.orvelapp.orvel.shell") {
    // The version goes into both the information file and the script, so either one tells which
    // bundle is in place.
    return {
        {"Orvel.app/", ArchiveEntry::Kind::directory, "", 0755},
        {"Orvel.app/Contents/", ArchiveEntry::Kind::directory, "", 0755},
        {"Orvel.app/Contents/Info.json", ArchiveEntry::Kind::file, infoJson(version, identifier)},
        {"Orvel.app/Contents/MacOS/OrvelShell", ArchiveEntry::Kind::file, "#!/bin/sh\necho " + version + "\n", 0755}};
}

inline void writeFile(const std::filesystem::path& at, const std::string& content) {
    std::filesystem::create_directories(at.parent_path());
    // The temporary stream closes at the end of this statement, so the content can be read back as
    // soon as the function returns.
    std::ofstream(at, std::ios::binary) << content;
}

inline std::string readFile(const std::filesystem::path& at) {
    std::ifstream in(at, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `root` with its content, for byte-identical comparisons.
inline std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Relative names let two trees under different roots compare equal.
        const auto rel = e.path().lexically_relative(root).string();
        // The marker keeps empty folders in the result, so a lost folder shows up as a difference.
        files.emplace_back(rel, e.is_regular_file() ? readFile(e.path()) : std::string("<dir>"));
    }
    // Directory iteration has no fixed order; without sorting, equal trees could compare unequal.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace orvel::updates::testing
