#include "app/delivery/linux/remote_desktop_consent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "app/runtime/private_file.h"

namespace orvel::delivery {

namespace {

// A token as the portal hands them out: short, printable, nothing a file could smuggle in.
bool plausibleToken(const std::string& token) {
    if (token.empty() || token.size() > 256) return false;
    for (const char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// A file of this application's own making: a regular file this account owns. A link planted in its
// place, or a file another account owns, is no consent: it is removed (the link, not its target),
// so the next keeping writes a file of our own there.
bool ownFile(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return false;
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) return true;
    ::unlink(file.c_str());
    return false;
}

}  // namespace

std::string RemoteDesktopConsent::token() const {
    if (folder_.empty() || !ownFile(folder_ / kTokenFileName)) return {};
    std::ifstream in(folder_ / kTokenFileName);
    std::string token;
    std::getline(in, token);
    return plausibleToken(token) ? token : std::string();
}

void RemoteDesktopConsent::keepToken(const std::string& token) const {
    if (!plausibleToken(token) || folder_.empty()) return;
    std::error_code ignored;
    if (!std::filesystem::exists(folder_)) {
        std::filesystem::create_directories(folder_, ignored);
        ::chmod(folder_.c_str(), 0700);
    }
    const std::filesystem::path file = folder_ / kTokenFileName;
    const std::filesystem::path part = file.string() + ".part";
    std::filesystem::remove(part, ignored);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line = token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (written)
        std::filesystem::rename(part, file, ignored);
    else
        std::filesystem::remove(part, ignored);
}

void RemoteDesktopConsent::forgetToken() const {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(folder_ / kTokenFileName, ignored);
}

bool RemoteDesktopConsent::keep() const {
    // Kept already, whether or not the portal gave a token.
    if (folder_.empty() || ownFile(folder_ / kConsentFileName)) return true;
    return runtime::PrivateFile::replace(folder_ / kConsentFileName, "allowed\n");
}

void RemoteDesktopConsent::forget() const {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(folder_ / kConsentFileName, ignored);
}

bool RemoteDesktopConsent::kept() const {
    if (folder_.empty()) return false;
    return ownFile(folder_ / kConsentFileName) || !token().empty();
}

}  // namespace orvel::delivery
