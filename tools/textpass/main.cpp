// orvel-textpass <pass>: runs one text pass over standard input and writes its output, for review
// from outside. `orvel-textpass --list` names the passes.
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "app/shared/unicode_text.h"
#include "app/textcleanup/textcleanup_text_passes.h"
#ifdef ORVEL_HAVE_NUMBER_PASSES
#include "app/numbers/number_text_passes.h"
#endif

namespace {

constexpr int kUsageError = 2;

void printUsage(std::ostream& out) {
    out << "usage: orvel-textpass <pass> [--raw TEXT | --raw-file PATH] [--vocabulary WORD,WORD,...]\n"
           "       orvel-textpass --list\n"
           "Reads the text from standard input and writes the pass's output to standard output.\n"
           "--raw gives the raw transcript that the repairs after polishing are grounded on.\n";
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

orvel::TextPassList allPasses(const orvel::textcleanup::TextPassOptions& options) {
    orvel::TextPassList passes = orvel::textcleanup::textPasses(options);
#ifdef ORVEL_HAVE_NUMBER_PASSES
    for (auto& pass : orvel::numbers::textPasses()) passes.push_back(std::move(pass));
#endif
    return passes;
}

}  // namespace

int main(int argc, char** argv) {
    orvel::textcleanup::TextPassOptions options;
    std::string passName;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list") {
            list = true;
        } else if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 0;
        } else if (arg == "--raw" && hasValue) {
            options.raw = argv[++i];
        } else if (arg == "--raw-file" && hasValue) {
            const auto raw = readFile(argv[++i]);
            if (!raw) {
                std::cerr << "orvel-textpass: cannot read " << argv[i] << "\n";
                return kUsageError;
            }
            options.raw = *raw;
        } else if (arg == "--vocabulary" && hasValue) {
            for (const std::string& word : orvel::text::split(argv[++i], ",")) {
                if (!word.empty()) options.vocabulary.push_back(word);
            }
        } else if (!arg.empty() && arg[0] != '-' && passName.empty()) {
            passName = arg;
        } else {
            printUsage(std::cerr);
            return kUsageError;
        }
    }
    const orvel::TextPassList passes = allPasses(options);
    if (list) {
        for (const auto& pass : passes) std::cout << pass.name << "\t" << pass.description << "\n";
        return 0;
    }
    if (passName.empty()) {
        printUsage(std::cerr);
        return kUsageError;
    }
    for (const auto& pass : passes) {
        if (pass.name != passName) continue;
        std::ostringstream input;
        input << std::cin.rdbuf();
        std::cout << pass.run(input.str());
        return 0;
    }
    std::cerr << "orvel-textpass: no pass named \"" << passName << "\" (see --list)\n";
    return kUsageError;
}
