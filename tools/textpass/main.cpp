// orvel-textpass <pass>: runs one text pass over standard input and writes its output, for review
// from outside. `orvel-textpass --list` names the passes.
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/review_data_folder.h"
#include "app/runtime/settings_store.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/textcleanup_text_passes.h"
#ifdef ORVEL_HAVE_NUMBER_PASSES
#include "app/numbers/number_text_passes.h"
#endif
#ifdef ORVEL_HAVE_ENGINE_SHAPE
#include "engine/decoding/transcript_shape.h"
#endif

namespace {

constexpr int kUsageError = 2;

void printUsage(std::ostream& out) {
    out << "usage: orvel-textpass <pass> [--raw TEXT | --raw-file PATH] [--vocabulary WORD,WORD,...] [--data-dir DIR]\n"
           "                      [--word-list-dir DIR] [--each-line]\n"
           "       orvel-textpass --list\n"
           "Reads the text from standard input and writes the pass's output to standard output.\n"
           "--raw gives the raw transcript that the repairs after polishing are grounded on.\n"
           "--data-dir names the data folder whose dictionary store word-replace and sound-alike read\n"
           "(for example ~/.local/share/com.orvelapp.orvel); without it they read an empty scratch folder.\n"
           "--word-list-dir names the folder of the Hunspell en_US list english-shape reads (default "
           "/usr/share/hunspell).\n"
           "--each-line runs the pass over each line of the input on its own, one line out for each.\n";
}

// nullopt means the file could not be opened; an empty file gives an empty string, so the caller
// can tell the two apart. Binary mode keeps the bytes unchanged.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the list together in the order --list shows: the cleanup passes, then the number passes,
// then english-shape. The last two depend on build switches, and in a build without them their
// names are neither listed nor accepted.
orvel::text::TextPassList allPasses(const orvel::textcleanup::TextPassOptions& options,
                                    const std::string& wordListDir) {
    orvel::text::TextPassList passes = orvel::textcleanup::textPasses(options);
#ifdef ORVEL_HAVE_NUMBER_PASSES
    for (auto& pass : orvel::numbers::textPasses()) passes.push_back(std::move(pass));
#endif
#ifdef ORVEL_HAVE_ENGINE_SHAPE
    // The engine writes the recogniser's bare words this way before it answers; one piece, one sentence.
    passes.push_back(
        {"english-shape",
         "Engine: bare recogniser words (lower case, no marks) in the shape the engine sends (mr john → Mr John.)",
         [wordListDir,
          made = std::make_shared<std::shared_ptr<const orvel::engine::decoding::EnglishTranscriptShaper>>()](
             const std::string& text) {
             // Read the word list once, not for every line of --each-line.
             if (!*made) {
                 *made = orvel::engine::decoding::EnglishTranscriptShaper::withSystemDictionary(
                     wordListDir, [](std::string_view line) { std::cerr << "orvel-textpass: " << line << "\n"; });
             }
             // The outer pointer is made with the list, but the shaper inside it stays null until
             // the first run, so --list or another pass does not load the word list. Because the
             // cell is shared, copies of this pass use the same loaded shaper.
             const auto& shaper = *made;
             std::string words = text;
             // Line ends and tabs become spaces so that the input stays one piece: "mr", a line
             // feed and "john" are shaped as "mr john".
             for (char& c : words) {
                 if (c == '\n' || c == '\r' || c == '\t') c = ' ';
             }
             // The closing line end was turned into a space above, so the untouched input is asked
             // whether it had one, and a single line feed is put back. Several at the end come
             // back as one.
             return shaper->shape(words, {}) + (text.ends_with('\n') ? "\n" : "");
         }});
#else
    (void)wordListDir;
#endif
    return passes;
}

}  // namespace

int main(int argc, char** argv) {
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    orvel::textcleanup::TextPassOptions options;
    std::string passName;
    std::string wordListDir = "/usr/share/hunspell";
    bool list = false, eachLine = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Has to come before the loop below, which does not know --data-dir and would answer it with
    // the usage error.
    if (const auto error = orvel::runtime::ReviewDataFolder::takeOption(args)) {
        std::cerr << "orvel-textpass: " << *error << "\n";
        return kUsageError;
    }
    const int count = static_cast<int>(args.size());
    for (int i = 0; i < count; ++i) {
        const std::string arg = args[i];
        // An option that needs a value but stands last matches none of its branches and, as it
        // begins with a dash, is not taken for a pass name either. "--raw" at the end therefore
        // gives the usage error.
        const bool hasValue = i + 1 < count;
        if (arg == "--list") {
            list = true;
        } else if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 0;
        } else if (arg == "--raw" && hasValue) {
            options.raw = args[++i];
        } else if (arg == "--raw-file" && hasValue) {
            const auto raw = readFile(args[++i]);
            if (!raw) {
                // i has already moved on to the value, so args[i] is the path and not the option.
                std::cerr << "orvel-textpass: cannot read " << args[i] << "\n";
                return kUsageError;
            }
            options.raw = *raw;
        } else if (arg == "--vocabulary" && hasValue) {
            for (const std::string& word : orvel::text::split(args[++i], ",")) {
                // Empty pieces are dropped, so "a,,b" gives two words. A repeated --vocabulary
                // adds to the list, whereas a repeated --raw or --raw-file replaces the earlier
                // text.
                if (!word.empty()) options.vocabulary.push_back(word);
            }
        } else if (arg == "--each-line") {
            eachLine = true;
        } else if (arg == "--word-list-dir" && hasValue) {
            wordListDir = args[++i];
        } else if (!arg.empty() && arg[0] != '-' && passName.empty()) {
            passName = arg;
        } else {
            printUsage(std::cerr);
            return kUsageError;
        }
    }
    // The filler words as the application reads them, from its settings, read when the filter first runs.
    std::optional<orvel::textcleanup::FillerWordManager> fillers;
    // Holds a reference to fillers, so that variable must outlive the passes built from these
    // options. Later calls reuse the manager made by the first.
    options.fillerWords = [&fillers] {
        if (!fillers) fillers.emplace(orvel::runtime::Settings::standard());
        return fillers->fillerWords();
    };
    options.lexicon = orvel::lexicon::SystemLexicon::system();
    // The store of --data-dir, else of this tool's own scratch folder.
    options.dictionaryStore = [] {
        return orvel::dictionary::DictionaryStoreLocation::storeURL(orvel::runtime::AppSupportLocation::containerURL());
    };
    // The passes are built from the options here, so the callbacks and the lexicon have to be set
    // before this call.
    const orvel::text::TextPassList passes = allPasses(options, wordListDir);
    // Comes before the check for a pass name, so --list works alone, and it wins when a name is
    // given too. Standard input is not read.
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
        // Input is read only once the name has matched, so a mistyped name fails at once instead
        // of waiting for text on a terminal.
        std::ostringstream input;
        input << std::cin.rdbuf();
        if (!eachLine) {
            // The output goes out exactly as the pass returns it, with no line end added.
            std::cout << pass.run(input.str());
            return 0;
        }
        std::string all = input.str();
        // The line end that closes the last line must not count as the start of another, empty
        // one: "a" and "b" on a line each are two lines, not three. Only one is removed, so blank
        // lines before it stay in the input.
        if (all.ends_with('\n')) all.pop_back();
        for (const std::string& line : orvel::text::split(all, "\n")) {
            // Line ends a pass leaves at the end of its output are stripped and exactly one is
            // written back, which keeps output lines in step with input lines as long as the pass
            // puts none in the middle.
            std::string out = pass.run(line);
            while (out.ends_with('\n')) out.pop_back();
            std::cout << out << "\n";
        }
        return 0;
    }
    // Reached only when no pass in the list has this name, since a match returns from inside the
    // loop.
    std::cerr << "orvel-textpass: no pass named \"" << passName << "\" (see --list)\n";
    return kUsageError;
}
