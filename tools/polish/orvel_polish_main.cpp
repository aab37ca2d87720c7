// orvel-polish: polishes the transcript read from standard input the way a whole dictation is
// polished, and prints the outcome kind, the delivered text and the reason, one per line. The model
// is an engine on loopback: a running one (--port) or a scripted stub started here (--reply, repeatable;
// --no-polish-backend makes the stub report no polish backend). With --each-line every line of the input
// is a dictation of its own, and only its delivered text is printed, one line each (a corpus is checked
// in one run). --recogniser english or server says which wrote the transcript, the engine's English
// recogniser or a transcription server (as the engine's reply does); without it that is not known.
// Log lines go to standard error.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/engineclient/engine_client.h"
#include "app/engineclient/http_transport.h"
#include "app/lexicon/system_lexicon.h"
#include "app/polish/polish_composition.h"
#include "app/runtime/settings_store.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/filler_word_manager.h"
#include "testsupport/stub_chat_server.h"

using namespace orvel;
using namespace orvel::polish;

namespace {

int usage() {
    std::cerr << "usage: orvel-polish [--port N | --reply TEXT ... [--no-polish-backend]] [--show-requests]\n"
                 "       [--setting KEY=VALUE ...] [--each-line] [--recogniser english|server] < transcript\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    std::optional<int> port;
    std::vector<std::string> replies;
    bool polishBackend = true, showRequests = false, eachLine = false;
    std::optional<bool> englishRecogniser;  // not known, as for the application
    auto standard = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel.shell");
    auto shared = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
    // The shell's registered defaults.
    standard->registerDefaults(
        {{"PolishEngineSelection", "qwen3-4b"}, {"SkipShortEnhancement", true}, {"ShortEnhancementWordThreshold", 3}});
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool hasValue = k + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = std::stoi(argv[++k]);
        } else if (arg == "--reply" && hasValue) {
            replies.push_back(argv[++k]);
        } else if (arg == "--no-polish-backend") {
            polishBackend = false;
        } else if (arg == "--recogniser" && hasValue &&
                   (std::string(argv[k + 1]) == "english" || std::string(argv[k + 1]) == "server")) {
            englishRecogniser = std::string(argv[++k]) == "english";
        } else if (arg == "--each-line") {
            eachLine = true;
        } else if (arg == "--show-requests") {
            showRequests = true;
        } else if (arg == "--setting" && hasValue) {
            const std::string pair = argv[++k];
            const auto eq = pair.find('=');
            if (eq == std::string::npos) return usage();
            standard->set(pair.substr(0, eq), pair.substr(eq + 1));
        } else {
            return usage();
        }
    }
    std::string transcript((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!transcript.empty() && transcript.back() == '\n') transcript.pop_back();  // the line end of `echo`

    std::optional<testsupport::StubChatServer> stub;
    if (!port) {
        stub.emplace(polishBackend);
        stub->script(replies);
        port = stub->port();
    }
    const std::shared_ptr<engineclient::HttpTransport> transport = std::make_shared<engineclient::CurlHttpTransport>();
    engineclient::EngineClient::Options options;
    options.portCandidates = {*port};
    auto client = engineclient::EngineClient::make(transport, nullptr, options);

    PolishComposition::Inputs inputs;
    inputs.standard = standard.get();
    inputs.shared = shared.get();
    inputs.engine = std::make_shared<EnginePolishModel>(client);
    inputs.engineHasPolishBackend = [transport, p = *port] { return enginePolishBackendPresent(*transport, p); };
    inputs.lexicon = lexicon::SystemLexicon::system();
    // The filler words as the application reads them, from its settings, read at the first preparation.
    std::optional<textcleanup::FillerWordManager> fillers;
    inputs.fillerWords = [&fillers] {
        if (!fillers) fillers.emplace(runtime::Settings::standard());
        return fillers->fillerWords();
    };
    inputs.englishRecogniserWrote = [englishRecogniser] { return englishRecogniser; };
    inputs.log = [](const std::string& line) { std::cerr << "log: " << line << "\n"; };
    const auto built = PolishComposition::build(inputs);

    if (eachLine) {
        for (const std::string& line : text::split(transcript, "\n")) {
            std::string delivered = built.pipeline->polish(line).text;
            for (char& c : delivered) {
                if (c == '\n' || c == '\r') c = ' ';  // one line out for each line in
            }
            std::cout << delivered << "\n";
        }
        return 0;
    }
    const PolishOutcome outcome = built.pipeline->polish(transcript);
    std::cout << PolishOutcome::kindName(outcome.kind) << "\n"
              << outcome.text << "\n"
              << outcome.reason.value_or("") << "\n";
    if (showRequests && stub) {
        for (const auto& body : stub->requests()) std::cerr << "request: " << body << "\n";
    }
    return 0;
}
