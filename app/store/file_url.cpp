#include "app/store/file_url.h"

namespace orvel::store {

namespace {
constexpr std::string_view kScheme = "file://";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string FileURL::absoluteString(const std::filesystem::path& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string url(kScheme);
    // Read as unsigned: a byte such as 0xC3 must give the digits C and 3, where a negative char
    // would index outside kDigits.
    for (const unsigned char c : path.string()) {
        if (isUnreserved(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kDigits[c >> 4]);
            url.push_back(kDigits[c & 0x0F]);
        }
    }
    return url;
}

std::optional<std::filesystem::path> FileURL::path(std::string_view url) {
    if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    // What is left must start with "/", so "localhostx/a" and "host/a" are both refused by the
    // next test.
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '?' || c == '#') return std::nullopt;  // a file URL of a recording carries neither
        if (c != '%') {
            decoded.push_back(c);
            continue;
        }
        // Both digits must exist: in "/a%2" the "%" stands at index 2 of 4 bytes, 2 + 2 is not
        // below 4, and the URL is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0') return std::nullopt;
        decoded.push_back(byte);
        i += 2;
    }
    return std::filesystem::path(decoded);
}

std::filesystem::path FileURL::standardized(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text);
}

}  // namespace orvel::store
