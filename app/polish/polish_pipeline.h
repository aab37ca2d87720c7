// One polish, from transcript to delivered text: prepare, apply the skip rules, ask the model once,
// judge the reply with the trust guard, repair it and lay it out. A whole dictation may also ask for
// a pause-mark repair and one language-pinned retry. Every failure becomes an outcome, and every
// outcome is finished with the final repairs and the script conversion.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/polish/outcome/polish_outcome.h"
#include "app/polish/polish_engines.h"
#include "app/polish/polish_prompts.h"
#include "app/polish/polish_text_chain.h"
#include "app/runtime/delivery_log.h"
#include "app/text/interface_text.h"

namespace orvel::polish {

// The notice of a polish that could not run, the dictation delivered as prepared; `detail` (already
// in the interface language) says why, when known.
inline constexpr const char* kPolishCouldNotRun = N_("Polish couldn't run — you got the raw text");
std::string polishCouldNotRunNotice(const std::string& detail);

class PauseMarkRepairing {
public:
    virtual ~PauseMarkRepairing() = default;
    virtual const std::string& instructions() const = 0;
    virtual bool isCandidate(const std::string& text) const = 0;
    virtual std::optional<std::string> accepted(const std::string& original, const std::string& repaired) const = 0;
};

// Accepts the model's answer only when it changed nothing but sentence marks and grew no longer.
class ProductionPauseMarkRepair final : public PauseMarkRepairing {
public:
    const std::string& instructions() const override;
    bool isCandidate(const std::string& text) const override;
    std::optional<std::string> accepted(const std::string& original, const std::string& repaired) const override;
};

// The judgements of a reply: whole dictation, streamed sentence, and the translation test.
struct PolishEvaluation {
    static PolishOutcome evaluate(const std::string& original, const std::string& polished,
                                  const runtime::DeliveryLogWriter& log);
    static PolishOutcome evaluateStreamingSentence(const std::string& original, const std::string& polished,
                                                   const runtime::DeliveryLogWriter& log);
    static bool isTranslationRejection(const std::string& original, const std::string& polished);
    static std::string languagePinnedWire(const std::string& text);
};

// Blocking: the application runs it off the main executor through `ThreadedTextPolisher`.
class PolishPipeline final {
public:
    struct Inputs {
        std::shared_ptr<PolishTextPreparing> preparer;
        std::shared_ptr<PolishPromptProviding> prompt;
        std::shared_ptr<PolishModelCompleting> completion;
        std::function<PolishOutcome(const std::string&, const std::string&)> evaluate;
        std::function<PolishOutcome(const std::string&, const std::string&)> evaluateStreamingSentence;
        std::function<bool(const std::string&, const std::string&)> isTranslationRejection;  // optional
        std::function<std::string(const std::string&)> languagePinnedWire;                   // optional
        std::function<bool()> isPolishEnabled;
        std::function<bool(const std::string&)> isTooShortToPolish;
        // Whether a polish backend is configured at all; none: taken as configured. Running without
        // one is the user's choice, so its absence skips polish quietly rather than as a failure.
        std::function<bool()> hasPolishBackend;
        std::function<void(const std::string&, const std::string&)> recordPolishRequest;
        std::function<void(const std::string&)> notePolishResult;
        runtime::DeliveryLogWriter log;
        std::shared_ptr<PauseMarkRepairing> pauseMarkRepair;  // optional
        std::function<std::string(const std::string&)> finalQuestionRepair;
        std::function<std::string(const std::string&, const std::optional<std::string>&)> sentenceMarkRepair;
        std::function<std::string(const std::string&, const std::string&)> droppedSpeechRepair;
        std::function<std::string(const std::string&, const std::string&)> repair;
        std::function<std::string(const std::string&)> layout;
        std::function<std::string(const std::string&)> convertScript;
    };
    explicit PolishPipeline(Inputs inputs);

    PolishOutcome polish(const std::string& transcript);
    PolishOutcome polish(const std::string& sentence, const std::optional<std::string>& priorContext);

private:
    enum class Path { whole, sentence };
    PolishOutcome core(const std::string& text, const std::optional<std::string>& priorContext, Path path);
    std::string pauseMarkRepaired(const std::string& reply, const std::string& candidate, Path path);
    Inputs in_;
};

}  // namespace orvel::polish
