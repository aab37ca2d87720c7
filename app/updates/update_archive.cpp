// Feed parsing, signature check, guarded unpacking and the folder swap; see update_archive.h.
#include "app/updates/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/text/interface_text.h"

namespace orvel::updates {

namespace fs = std::filesystem;

// Takes an update from feed text to a swapped bundle: parse reads the releases, newest picks one,
// verifyFile checks the downloaded archive, unpack fills a staging folder, findBundle confirms
// what is in it, and install puts it in place. Callers must keep that order, since unpack does not
// look at the signature and install does not look at the bundle's contents. Mind the empty
// results: from unpack and install they mean success, from publicKeyFromHex and readBundleInfo
// failure, and from newest that there is nothing to offer.
bool UpdateFeed::isHttps(std::string_view url) {
    // The prefix has eight characters, so nine is the shortest text with anything after it.
    if (url.size() < 9) return false;
    std::string scheme(url.substr(0, 8));
    // Schemes ignore case. The cast is needed because tolower is undefined for negative char
    // values.
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

// Only a feed that is not a list fails as a whole. An unusable entry is skipped, so one bad
// release does not hide the others, and an empty list is a valid result.
std::variant<std::vector<UpdateFeedItem>, std::string> UpdateFeed::parse(std::string_view json) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so takes the same error path.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_array()) return text::tx("The update feed is not a list of releases.");
    std::vector<UpdateFeedItem> items;
    for (const auto& entry : doc) {
        if (!entry.is_object()) continue;
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = entry.find(key);
            if (it == entry.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto version = text("version"), url = text("url"), signature = text("signature");
        auto length = entry.find("length");
        // The length must be an unsigned JSON number: -5, 12.5 and "100" all cause the entry to be
        // skipped.
        if (!version || !url || !signature || length == entry.end() || !length->is_number_unsigned()) continue;
        if (!isHttps(*url)) continue;
        items.push_back(
            {*version, text("shortVersion").value_or(*version), *url, length->get<std::uint64_t>(), *signature});
    }
    return items;
}

// Compares dot-separated parts from left to right and returns -1, 0 or 1. Missing parts count as
// "0", so "1.2" equals "1.2.0"; a result of 0 therefore does not mean the texts are identical.
int UpdateFeed::compareVersions(std::string_view a, std::string_view b) {
    auto split = [](std::string_view s) {
        std::vector<std::string> parts;
        std::string part;
        for (char c : s) {
            if (c == '.') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        // The last part has no dot after it and is added here; an empty text gives one empty part.
        parts.push_back(part);
        return parts;
    };
    const auto pa = split(a), pb = split(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::string x = i < pa.size() ? pa[i] : "0", y = i < pb.size() ? pb[i] : "0";
        // An empty part is not a number, so "1." against "1" compares "" with "0" as text and
        // counts as older.
        const bool nx = !x.empty() && x.find_first_not_of("0123456789") == std::string::npos;
        const bool ny = !y.empty() && y.find_first_not_of("0123456789") == std::string::npos;
        if (nx && ny) {
            // Leading zeros go, so "007" becomes "7". For a part of zeros only, the search finds
            // nothing and min turns that into the full length, leaving an empty text.
            const auto tx = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            const auto ty = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            // Without leading zeros, the longer number is the larger: "10" beats "9". Equal
            // lengths compare correctly as text, so no part is converted to an integer and none
            // can overflow.
            if (tx.size() != ty.size()) return tx.size() < ty.size() ? -1 : 1;
            if (tx != ty) return tx < ty ? -1 : 1;
        } else if (x != y) {
            // If either part is not a number, both compare as text: "1.0b" is newer than "1.0"
            // because "0b" sorts after "0".
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

std::optional<UpdateFeedItem> UpdateFeed::newest(const std::vector<UpdateFeedItem>& items, const std::string& running,
                                                 const std::string& skipped) {
    std::optional<UpdateFeedItem> best;
    for (const auto& item : items) {
        if (compareVersions(item.version, running) <= 0) continue;
        // The skipped version is matched by its exact text, and passing over it leaves other newer
        // releases eligible.
        if (!skipped.empty() && item.version == skipped) continue;
        // The strict comparison keeps the first of several releases that rank equal.
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

std::optional<std::vector<std::uint8_t>> UpdateArchive::publicKeyFromHex(std::string_view hex) {
    // An Ed25519 public key has 32 bytes, hence 64 digits; the even length also lets the loop read
    // i + 1.
    if (hex.size() != 64) return std::nullopt;
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "3f" gives 3 * 16 + 15 = 63.
        key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return key;
}

bool UpdateArchive::verify(std::string_view archive, std::string_view signatureBase64,
                           const std::vector<std::uint8_t>& publicKey) {
    // The length limit protects the buffer below: 200 characters decode to at most 150 bytes,
    // which fit in 160. Change the two together.
    if (publicKey.size() != 32 || signatureBase64.empty() || signatureBase64.size() > 200) return false;
    unsigned char decoded[160];
    const int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(signatureBase64.data()),
                                  static_cast<int>(signatureBase64.size()));
    // This also catches the -1 that EVP_DecodeBlock returns for malformed text.
    if (n < 64) return false;
    // EVP_DecodeBlock counts the padding as zero bytes; an Ed25519 signature is exactly 64.
    const int padding = signatureBase64.ends_with("==") ? 2 : signatureBase64.ends_with("=") ? 1 : 0;
    // A padded signature has 88 characters, which decode to 66 bytes; less 2 for "==", that is 64.
    if (n - padding != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Each call is compared with 1 because OpenSSL may report errors as negative numbers, which
    // would count as true on their own.
    bool ok =
        ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, decoded, 64, reinterpret_cast<const unsigned char*>(archive.data()), archive.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Maps the file instead of reading it into a buffer, because verify needs the whole archive as one
// block.
bool UpdateArchive::verifyFile(const fs::path& archive, std::string_view signatureBase64,
                               const std::vector<std::uint8_t>& publicKey) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is mapped. An empty
    // file is refused here, as a mapping of length 0 is not possible.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // The mapping stays valid after the descriptor is closed, but the view given to verify ends
    // with munmap.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    const bool ok = verify(std::string_view(static_cast<const char*>(mapped), size), signatureBase64, publicKey);
    ::munmap(mapped, size);
    return ok;
}

namespace {

// A relative path with no "..", no empty start and no absolute root.
bool isContainedRelative(const fs::path& p) {
    if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p) {
        // Whole parts are compared, so "a..b" is accepted and "a/../b" is not.
        if (part == "..") return false;
    }
    return true;
}

// Whether `path`, resolved through every link that already exists on the way, stays inside the
// (canonical) staging folder. A part that does not exist yet is taken as it is written.
bool resolvesInside(const fs::path& canonicalStaging, const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path relative = resolved.lexically_relative(canonicalStaging);
    // With staging at /s, /s/a gives "a" and passes, while /t/x gives "../t/x" and fails.
    return !relative.empty() && *relative.begin() != "..";
}

// Every link in the unpacked tree, now that all of it is there, still leads somewhere inside: a link
// checked when it was made may have been redirected by a link unpacked after it.
std::optional<std::string> linkLeavingTheFolder(const fs::path& staging, const fs::path& canonicalStaging) {
    // One error code serves the whole walk: a failure in any step ends the loop and is reported
    // after it.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        // The iterator does not descend into linked folders, so links that form a circle cannot
        // trap the walk.
        const fs::path target = fs::read_symlink(it->path(), ec);
        // A relative target counts from the folder that holds the link, not from the staging root.
        if (ec || target.is_absolute() || !resolvesInside(canonicalStaging, it->path().parent_path() / target))
            return it->path().lexically_relative(staging).string();
    }
    // A walk that could not finish counts as a failure, because the remaining links were not
    // checked.
    if (ec) return std::string("?");
    return std::nullopt;
}

// Frees the reader on every one of unpack's many early returns.
struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

}  // namespace

// Unpacks entry by entry, checking each before it is written. The staging folder must already
// exist. On failure, the entries written so far stay there, so the caller must discard the folder.
std::optional<std::string> UpdateArchive::unpack(const fs::path& archiveFile, const fs::path& staging,
                                                 std::uint64_t maxUnpackedBytes) {
    std::error_code canonicalError;
    const fs::path canonicalStaging = fs::canonical(staging, canonicalError);
    if (canonicalError)
        return text::fill(text::tx("The update could not be unpacked: {0}"), {canonicalError.message()});
    ReadArchive reader;
    archive_read_support_filter_all(reader.a);
    archive_read_support_format_tar(reader.a);
    archive_read_support_format_zip(reader.a);
    if (archive_read_open_filename(reader.a, archiveFile.c_str(), 64 * 1024) != ARCHIVE_OK)
        return text::tx("The update archive cannot be read.");
    std::uint64_t total = 0, entries = 0;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
        // Folders and links count too, which bounds archives made of many entries without data.
        if (++entries > kMaxEntries) return text::tx("The update archive has too many entries.");
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName) return text::tx("The update archive holds an entry without a name.");
        const fs::path name = fs::path(rawName).lexically_normal();
        // Both forms are checked: "a/../b" normalises to "b", so only the raw name still shows the
        // "..".
        if (!isContainedRelative(fs::path(rawName)) || !isContainedRelative(name))
            return text::fill(text::tx("The update archive holds an entry outside its folder: {0}"), {rawName});
        // This comes before the type is looked at, because a hard link can present itself as a
        // regular file.
        if (archive_entry_hardlink(entry))
            return text::fill(text::tx("The update archive holds a hard link: {0}"), {rawName});
        const fs::path out = staging / name;
        const auto type = archive_entry_filetype(entry);
        // Parents must be real folders made here, never links that lead elsewhere, and the entry
        // itself must land inside once every link already unpacked is followed.
        for (fs::path at = out.parent_path(); at != staging && at.has_relative_path(); at = at.parent_path()) {
            // symlink_status describes the link itself rather than its target. A parent that does
            // not exist yet is not a link and passes.
            if (fs::is_symlink(fs::symlink_status(at)))
                return text::fill(text::tx("The update archive writes through a link: {0}"), {rawName});
        }
        if (!resolvesInside(canonicalStaging, out.parent_path()))
            return text::fill(text::tx("The update archive holds an entry outside its folder: {0}"), {rawName});
        std::error_code ec;
        if (type == AE_IFDIR) {
            if (fs::is_symlink(fs::symlink_status(out)))
                return text::fill(text::tx("The update archive writes through a link: {0}"), {rawName});
            // An existing folder is no error, so a folder entry may repeat or follow the files
            // inside it.
            fs::create_directories(out, ec);
            if (ec) return text::fill(text::tx("The update could not be unpacked: {0}"), {ec.message()});
            continue;
        }
        // Archives need not list a folder before its contents.
        fs::create_directories(out.parent_path(), ec);
        if (ec) return text::fill(text::tx("The update could not be unpacked: {0}"), {ec.message()});
        // Unlike folders, files and links may appear only once; otherwise a later entry could
        // replace one already checked.
        if (fs::exists(fs::symlink_status(out)))
            return text::fill(text::tx("The update archive repeats an entry: {0}"), {rawName});
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // The target need not exist yet. Links unpacked later can change where this one leads,
            // which is why the whole tree is checked again at the end.
            if (!target || !*target || fs::path(target).is_absolute() ||
                !resolvesInside(canonicalStaging, out.parent_path() / target))
                return text::fill(text::tx("The update archive holds a link leaving its folder: {0}"), {rawName});
            if (::symlink(target, out.c_str()) != 0) return text::tx("The update could not be unpacked.");
            continue;
        }
        if (type != AE_IFREG) return text::fill(text::tx("The update archive holds a special file: {0}"), {rawName});
        const auto size = archive_entry_size(entry);
        // The announced size is checked before the file is created, so an oversized entry writes
        // nothing.
        if (size < 0 || total + static_cast<std::uint64_t>(size) > maxUnpackedBytes)
            return text::tx("The update archive is larger than an update can be.");
        // One execute bit for anyone is enough for 0755, so 0700 becomes 0755 and 0640 becomes
        // 0644. Other bits, such as set-user-ID, are dropped.
        const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        // O_EXCL makes the open fail if the name exists after all, so nothing is overwritten.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return text::tx("The update could not be unpacked.");
        const void* block;
        size_t length;
        la_int64_t offset;
        int r;
        std::uint64_t written = 0;
        bool failed = false;
        while ((r = archive_read_data_block(reader.a, &block, &length, &offset)) == ARCHIVE_OK) {
            // The real bytes are counted as well, since the data may exceed the size announced in
            // the header.
            written += length;
            total += length;
            if (written > static_cast<std::uint64_t>(size) || total > maxUnpackedBytes ||
                ::pwrite(fd, block, length, offset) != static_cast<ssize_t>(length)) {
                failed = true;
                break;
            }
        }
        ::close(fd);
        if (failed) return text::tx("The update archive is larger than an update can be.");
        // ARCHIVE_EOF is the normal end of an entry's data; any other result, even a warning,
        // rejects the archive.
        if (r != ARCHIVE_EOF) return text::tx("The update archive is damaged.");
    }
    // The same holds between entries: the loop must have stopped at the end of the archive, not at
    // an unreadable header.
    if (status != ARCHIVE_EOF) return text::tx("The update archive is damaged.");
    if (const auto link = linkLeavingTheFolder(staging, canonicalStaging))
        return text::fill(text::tx("The update archive holds a link leaving its folder: {0}"), {*link});
    return std::nullopt;
}

// Fails only if the file cannot be opened or is not a JSON object. Missing keys and values that
// are not text come back as empty strings, which callers have to compare themselves.
std::optional<UpdateArchive::BundleInfo> UpdateArchive::readBundleInfo(const fs::path& bundle) {
    std::ifstream in(bundle / "Contents" / "Info.json");
    if (!in) return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    const auto info = nlohmann::json::parse(content.str(), nullptr, false);
    if (!info.is_object()) return std::nullopt;
    auto text = [&](const char* key) {
        auto it = info.find(key);
        return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    BundleInfo result{text("CFBundleIdentifier"), text("CFBundleVersion"), text("CFBundleShortVersionString"),
                      text("OrvelUpdatePublicKey")};
    if (result.shortVersion.empty()) result.shortVersion = result.version;
    return result;
}

std::variant<fs::path, std::string> UpdateArchive::findBundle(const fs::path& staging,
                                                              const std::string& expectedVersion,
                                                              const std::string& runningVersion) {
    std::vector<fs::path> tops;
    std::error_code ec;
    // If the folder cannot be listed, tops stays empty and the count check below reports it.
    for (const auto& e : fs::directory_iterator(staging, ec)) tops.push_back(e.path());
    // The count comes first because the other tests read tops[0]. The link test is separate
    // because is_directory follows links.
    if (tops.size() != 1 || tops[0].extension() != ".app" || fs::is_symlink(fs::symlink_status(tops[0])) ||
        !fs::is_directory(tops[0]))
        return text::tx("The update archive does not hold exactly one application bundle.");
    const auto info = readBundleInfo(tops[0]);
    if (!info || info->identifier != kBundleIdentifier)
        return text::tx("The update archive holds another application.");
    // The texts must match exactly: "1.2.0" is refused when "1.2" was announced, although
    // compareVersions ranks them equal.
    if (info->version != expectedVersion)
        return text::fill(text::tx("The update archive holds version {0}, not the announced {1}."),
                          {info->version, expectedVersion});
    // Checked against the bundle's own version, so an older application cannot be installed
    // whatever the feed says.
    if (UpdateFeed::compareVersions(info->version, runningVersion) <= 0)
        return text::fill(text::tx("The update archive holds version {0}, which is not newer than this one."),
                          {info->version});
    return tops[0];
}

// Appends to the whole name, so "Orvel.app" becomes "Orvel.app.previous" in the same parent
// folder, where a plain rename can move it.
fs::path UpdateInstaller::previousPath(const fs::path& bundle) { return fs::path(bundle.string() + ".previous"); }

// Swaps folders by two renames and keeps the old bundle under its previous name. Both bundles must
// be on one filesystem, because rename does not move across filesystems.
std::optional<std::string> UpdateInstaller::install(const fs::path& bundle, const fs::path& newBundle,
                                                    const fs::path& runningExecutable) {
    const auto root = fs::weakly_canonical(bundle);
    const auto exe = fs::weakly_canonical(runningExecutable);
    // An executable at Contents/MacOS/OrvelShell inside the bundle gives just that path; one
    // elsewhere gives a path starting with "..".
    const auto rel = exe.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return text::tx("Orvel is not running from its application bundle, so it cannot update itself.");
    std::error_code ec;
    const auto previous = previousPath(root);
    // A leftover from an earlier update has to go, since a folder cannot be renamed onto one that
    // is not empty. If the removal fails, the rename below reports the problem.
    fs::remove_all(previous, ec);
    fs::rename(root, previous, ec);
    if (ec) return text::fill(text::tx("The update could not be installed: {0}"), {ec.message()});
    fs::rename(newBundle, root, ec);
    if (ec) {
        std::error_code undo;
        // The undo has its own error code, so the message still tells why the new bundle could not
        // be moved in.
        fs::rename(previous, root, undo);
        return text::fill(text::tx("The update could not be installed: {0}"), {ec.message()});
    }
    return std::nullopt;
}

// Deletes the old bundle that install set aside, after which there is nothing to go back to. A
// missing folder is not an error.
void UpdateInstaller::removePrevious(const fs::path& bundle) {
    std::error_code ec;
    fs::remove_all(previousPath(bundle), ec);
}

}  // namespace orvel::updates
