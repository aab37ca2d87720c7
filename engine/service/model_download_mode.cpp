/*
 * Lists a repository over HTTP, then downloads its files one after another into the cache folder.
 * Each file goes into a partial file, is renamed to its blob name and only then linked into the
 * snapshot, so the link marks a finished file and a later run skips it. Names from the argument
 * and from the listing are checked before they become paths. The first failure ends the run with
 * exit code 2 for bad input settings and 1 for the rest. refs/main is written last, once each
 * listed file is present or linked.
 */
#include "engine/service/model_download_mode.h"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::engine::service {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultEndpoint = "https://huggingface.co";
constexpr time_t kConnectTimeoutSeconds = 15;
constexpr time_t kReadTimeoutSeconds = 60;

struct Endpoint {
    std::string origin;  // scheme://host[:port]
    std::string base;    // path prefix without a trailing slash
};

// The origin goes to the HTTP client and the base is put before each request path. Searching from
// three characters past the scheme's end skips its own slashes, so the next slash starts the path:
// a host followed by /mirror/ yields the base /mirror.
std::optional<Endpoint> parseEndpoint(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    const auto scheme = text.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const auto path = text.find('/', scheme + 3);
    if (path == std::string::npos) return Endpoint{text, ""};
    return Endpoint{text.substr(0, path), text.substr(path)};
}

// Repository id segments go unencoded into request paths and into a folder name, so only
// characters that need no escaping in either are accepted.
bool safeSegment(const std::string& segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The validators depend on this to refuse doubled or trailing slashes. On the last piece at is
// npos, and substr cuts the oversized length at the end of the text.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces;
}

bool validRepoId(const std::string& repo) {
    for (const auto& segment : split(repo, '/')) {
        if (!safeSegment(segment)) return false;
    }
    return true;
}

// A file name from the hub's listing must stay inside the snapshot folder.
bool validFileName(const std::string& name) {
    // A leading slash matters because joining an absolute path onto a folder with fs::path drops
    // the folder altogether.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    for (const auto& segment : split(name, '/')) {
        if (segment.empty() || segment == "." || segment == "..") return false;
    }
    return true;
}

// Applied to the revision and to ETags, which become folder and blob names. With letters and
// digits only, neither can hold a separator or a dot.
bool alphanumeric(const std::string& text) {
    if (text.empty() || text.size() > 128) return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Works byte by byte and leaves slashes alone, since they separate the folders of the name. A
// space, byte 0x20, becomes %20. The unsigned type keeps the shifted value within 0 to 15 for
// bytes above 0x7F, so it can index the hex digits.
std::string percentEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// A variable that is set but empty is treated like an unset one, and the next choice is tried.
fs::path cacheRoot(const EnvironmentReader& env) {
    if (const auto cache = env("HF_HUB_CACHE"); cache && !cache->empty()) return *cache;
    if (const auto home = env("HF_HOME"); home && !home->empty()) return fs::path(*home) / "hub";
    return fs::path(env("HOME").value_or("")) / ".cache" / "huggingface" / "hub";
}

// Strips the weak marker and the quotes, so W/"abc123" becomes abc123. A value that still holds
// other characters is passed over, and an empty result tells the caller to make up a blob name
// itself.
std::string etagOf(const httplib::Response& response) {
    for (const char* header : {"X-Linked-Etag", "ETag"}) {
        std::string value = response.get_header_value(header);
        if (value.rfind("W/", 0) == 0) value = value.substr(2);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (alphanumeric(value)) return value;
    }
    return "";
}

// The text goes to a neighbour in the same folder and is then renamed over the target, so a reader
// finds the old or the new content but not half of it. The inner block closes the stream before
// the rename.
bool writeTextAtomically(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

struct Failure {
    std::string line;
};

std::string diskFullLine() { return "OSError: [Errno 28] No space left on device"; }

}  // namespace

// The flag counts only as the first argument; with it present, a wrong number of arguments ends in
// exit code 2 instead of starting the server.
std::optional<int> modelDownloadMode(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != kModelDownloadFlag) return std::nullopt;
    if (argc != 3) {
        std::cerr << "usage: OrvelEngine --download-model <repository id>" << std::endl;
        return 2;
    }
    return runModelDownload(argv[2], processEnvironment(), std::cout, std::cerr);
}

int runModelDownload(const std::string& repoId, const EnvironmentReader& environment, std::ostream& out,
                     std::ostream& err) {
    const auto fail = [&](const std::string& line, int code = 1) {
        err << line << std::endl;
        return code;
    };
    if (!validRepoId(repoId)) return fail("ValueError: invalid repository id: " + repoId, 2);
    const std::string endpointText = environment("HF_ENDPOINT").value_or(kDefaultEndpoint);
    const auto endpoint = parseEndpoint(endpointText.empty() ? kDefaultEndpoint : endpointText);
    if (!endpoint) return fail("ValueError: invalid hub address: " + endpointText, 2);

    httplib::Client client(endpoint->origin);
    // The hub may answer a file request with a redirect to another host, which would otherwise end
    // as a status other than 200.
    client.set_follow_location(true);
    client.set_connection_timeout(kConnectTimeoutSeconds, 0);
    client.set_read_timeout(kReadTimeoutSeconds, 0);

    const std::string infoPath = endpoint->base + "/api/models/" + repoId + "/revision/main";
    const auto info = client.Get(infoPath);
    if (!info) {
        return fail("ConnectionError: cannot reach " + endpoint->origin + ": " + httplib::to_string(info.error()));
    }
    if (info->status == 401 || info->status == 404) {
        return fail("RepositoryNotFoundError: " + std::to_string(info->status) + " Client Error: repository " + repoId +
                    " not found at " + endpoint->origin);
    }
    if (info->status != 200) return fail("HTTPError: " + std::to_string(info->status) + " from " + infoPath);
    // With exceptions turned off, a malformed body gives a discarded value, which is not an object
    // and so falls into the same error as a listing with missing fields.
    const auto listing = nlohmann::json::parse(info->body, nullptr, false);
    if (!listing.is_object() || !listing.contains("sha") || !listing["sha"].is_string() ||
        !alphanumeric(listing["sha"].get<std::string>()) || !listing.contains("siblings") ||
        !listing["siblings"].is_array()) {
        return fail("ValueError: the hub's listing of " + repoId + " cannot be read");
    }
    // Files are requested by this commit id and not by "main", so a change to the branch during
    // the download cannot mix two revisions in one snapshot.
    const std::string revision = listing["sha"].get<std::string>();
    std::vector<std::string> files;
    for (const auto& sibling : listing["siblings"]) {
        // An entry without a usable name is skipped, but a name that fails validation stops the
        // run before any folder is created.
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string()) continue;
        const std::string name = sibling["rfilename"].get<std::string>();
        if (!validFileName(name)) return fail("ValueError: the hub lists an unsafe file name: " + name);
        files.push_back(name);
    }

    std::string folderName = "models--" + repoId;
    // Turns "org/model" into "models--org--model". The loop ends because the replacement contains
    // no slash.
    for (std::size_t at; (at = folderName.find('/')) != std::string::npos;) folderName.replace(at, 1, "--");
    const fs::path folder = cacheRoot(environment) / folderName;
    const fs::path blobs = folder / "blobs";
    const fs::path snapshot = folder / "snapshots" / revision;
    std::error_code ec;
    fs::create_directories(blobs, ec);
    fs::create_directories(snapshot, ec);
    fs::create_directories(folder / "refs", ec);
    if (ec)
        return fail(ec.value() == ENOSPC ? diskFullLine()
                                         : "OSError: cannot create " + folder.string() + ": " + ec.message());

    std::int64_t total = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string& name = files[index];
        const fs::path link = snapshot / name;
        // exists follows the link, so a file is reported present only if its blob can be reached
        // too.
        if (fs::exists(link, ec)) {
            out << "present " << name << std::endl;
            continue;
        }
        fs::create_directories(link.parent_path(), ec);
        // The index keeps partial names apart within a run. Opening with "wb" empties a leftover
        // of the same name, so an interrupted file starts again from its first byte.
        const fs::path partial = blobs / (revision + "." + std::to_string(index) + ".incomplete");
        std::FILE* file = std::fopen(partial.c_str(), "wb");
        if (file == nullptr) {
            return fail(errno == ENOSPC ? diskFullLine()
                                        : "OSError: cannot write " + partial.string() + ": " + std::strerror(errno));
        }
        int writeErrno = 0;
        std::int64_t written = 0;
        const std::string filePath =
            endpoint->base + "/" + repoId + "/resolve/" + revision + "/" + percentEncodePath(name);
        const auto response = client.Get(filePath, [&](const char* data, std::size_t length) {
            if (std::fwrite(data, 1, length, file) != length) {
                // Zero means no error in writeErrno, so a short write that left errno at zero is
                // recorded as EIO to keep it from passing unnoticed.
                writeErrno = errno == 0 ? EIO : errno;
                return false;
            }
            written += static_cast<std::int64_t>(length);
            return true;
        });
        // Buffered bytes may reach the disk only here, so a full disk can first show up as a
        // failed close. An earlier write error keeps priority.
        const bool closed = std::fclose(file) == 0;
        if (writeErrno == 0 && !closed) writeErrno = errno;
        // Checked before the response: a receiver that returns false cancels the request, and the
        // disk error would otherwise be reported as a lost connection.
        if (writeErrno != 0) {
            return fail(writeErrno == ENOSPC
                            ? diskFullLine()
                            : "OSError: cannot write " + partial.string() + ": " + std::strerror(writeErrno));
        }
        if (!response) {
            return fail("ConnectionError: download of " + name + " broke off: " + httplib::to_string(response.error()));
        }
        if (response->status != 200) {
            // The partial file may hold the body of the error reply, so it is removed.
            fs::remove(partial, ec);
            return fail("HTTPError: " + std::to_string(response->status) + " for " + name + " of " + repoId);
        }
        std::string blobName = etagOf(*response);
        if (blobName.empty()) blobName = revision + "-" + std::to_string(index);
        fs::rename(partial, blobs / blobName, ec);
        if (ec) return fail("OSError: cannot store " + name + ": " + ec.message());
        // The snapshot entry links to its blob relative to itself, as the hub's own cache does.
        fs::path up;
        // One step up per segment of the name plus one for the snapshots folder: "a.txt" needs
        // ../../blobs, while "sub/a.txt" needs ../../../blobs.
        for (std::size_t depth = 0; depth < split(name, '/').size() + 1; ++depth) up /= "..";
        fs::create_symlink(up / "blobs" / blobName, link, ec);
        if (ec) return fail("OSError: cannot link " + name + ": " + ec.message());
        total += written;
        out << "downloaded " << name << " " << written << " bytes (" << total << " total)" << std::endl;
    }
    if (!writeTextAtomically(folder / "refs" / "main", revision)) return fail("OSError: cannot write refs/main");
    out << "done " << repoId << " " << revision << std::endl;
    return 0;
}

}  // namespace orvel::engine::service
