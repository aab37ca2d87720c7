#include "app/textcleanup/recogniser_dictionary.h"

#include <fstream>

namespace orvel::textcleanup {

RecogniserDictionary::RecogniserDictionary(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    words_.reserve(140000);
    while (std::getline(in, line)) {
        std::size_t end = line.find_first_of(" \t(");
        if (line.empty() || end == 0) continue;
        words_.insert(line.substr(0, end == std::string::npos ? line.size() : end));
    }
}

std::shared_ptr<const RecogniserDictionary> RecogniserDictionary::installed() {
    static const std::shared_ptr<const RecogniserDictionary> dictionary =
        std::make_shared<const RecogniserDictionary>(kInstalledPath);
    return dictionary;
}

}  // namespace orvel::textcleanup
