// The polish models and the per-call engine router.
#include "app/polish/polish_engines.h"

#include "app/preferences/settings_keys.h"

namespace orvel::polish {

// Carries a polish request to a language model and decides, per call, which model that is. The
// router sends the request straight to the engine when that is preferred; otherwise it tries the
// on-device model if available and falls back to the engine if a backend is reported. Failures
// travel as PolishModelError values, and on-device ones add a short label for the router's log
// lines. beginDictation gives a dictation its own on-device session and so belongs before its
// requests, though the on-device client creates a session itself if none exists.
PolishCompletion EnginePolishModel::complete(const std::string& system, const std::string& userMessage) {
    auto result = engine_->complete(system, userMessage);
    if (result.ok()) return result.value();
    return PolishModelError{result.error().description(), std::nullopt};
}

std::string AppleAvailability::logLabel() const {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new kind here; the return after the switch covers a value outside the enum. A
    // default-constructed object gives "device-not-eligible".
    switch (kind) {
        case Kind::unavailableOther: return "other(" + other + ")";
        case Kind::available: return "available";
        case Kind::unavailableOSTooOld: return "os-too-old";
        case Kind::unavailableAppleIntelligenceOff: return "apple-intelligence-off";
        case Kind::unavailableModelNotReady: return "model-not-ready";
        case Kind::unavailableDeviceNotEligible: return "device-not-eligible";
    }
    return "other()";
}

std::string ApplePolishError::logLabel() const {
    switch (kind) {
        case Kind::other: return "other(" + other + ")";
        case Kind::exceededContextWindow: return "exceeded-context-window";
        case Kind::guardrailViolation: return "guardrail-violation";
        case Kind::rateLimited: return "rate-limited";
        case Kind::unsupportedLanguageOrLocale: return "unsupported-language-or-locale";
        case Kind::assetsUnavailable: return "assets-unavailable";
        case Kind::refusal: return "refusal";
        case Kind::timeout: return "timeout";
        case Kind::concurrentRequests: return "concurrent-requests";
    }
    return "other()";
}

// Swaps in a new session for the coming dictation. A request still running holds its own shared
// pointer to the old session, so replacing current_ does not destroy it under that request.
void AppleFoundationPolishClient::beginDictation(const std::string& instructions) {
    // Creating and prewarming the session stay outside the lock, so a concurrent request waits
    // just for the pointer swap.
    auto session = makeSession_(instructions);
    {
        std::lock_guard<std::mutex> guard(lock_);
        current_ = session;
    }
    if (session) session->prewarm();
}

// Uses the session beginDictation left, and then ignores system, because a session gets its
// instructions when it is made. If there is none yet, one is made from system and kept for later
// requests.
PolishCompletion AppleFoundationPolishClient::complete(const std::string& system, const std::string& userMessage) {
    std::shared_ptr<AppleLanguageModelSessioning> session;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Created under the lock, so two first requests arriving together share one session
        // instead of making one each.
        if (!current_) current_ = makeSession_(system);
        session = current_;
    }
    // Counted before the reply, so failed requests are included.
    if (calls_) calls_->increment();
    auto reply = session->respond(userMessage);
    if (reply.index() == 0) return std::get<0>(reply);
    const auto& error = std::get<1>(reply);
    return PolishModelError{"apple polish failed: " + error.logLabel(), error.logLabel()};
}

PolishCompletion NoOpApplePolishSession::complete(const std::string&, const std::string&) {
    // The label comes out as "other(apple polish is unavailable on this system version)"; the
    // description is the same with "apple polish failed: " in front.
    const ApplePolishError error{ApplePolishError::Kind::other, "apple polish is unavailable on this system version"};
    return PolishModelError{"apple polish failed: " + error.logLabel(), error.logLabel()};
}

std::string polishEngineUnavailableDescription(const std::string& reason) {
    return "No polish engine is available (" + reason +
           "), and Orvel's engine has no polish server. Set ORVEL_POLISH_SERVER_URL to an OpenAI-compatible "
           "server before starting Orvel.";
}

// An unset or unknown selection means the engine. selectionFromRaw returns nullopt for an unknown
// name instead, so its caller can tell it from a real choice.
PolishEngine PolishEngineRouter::preferenceFrom(const std::optional<std::string>& selection) {
    return selection && *selection == "apple-intelligence" ? PolishEngine::appleIntelligence : PolishEngine::qwen3_4b;
}

std::optional<PolishEngine> PolishEngineRouter::selectionFromRaw(std::string_view raw) {
    if (raw == "apple-intelligence") return PolishEngine::appleIntelligence;
    if (raw == preferences::SettingsKeys::kRegisteredPolishEngine) return PolishEngine::qwen3_4b;
    return std::nullopt;
}

PolishCompletion PolishEngineRouter::unavailable(const std::string& reason) {
    in_.log("polish skipped: " + reason + " and the engine has no polish server (ORVEL_POLISH_SERVER_URL)");
    return PolishModelError{polishEngineUnavailableDescription(reason), std::nullopt};
}

// The two routes run under different system messages: the engine gets the caller's, the on-device
// model the fixed instructions. The user message is the same for both, so a fallback can resend it
// unchanged.
PolishCompletion PolishEngineRouter::complete(const std::string& system, const std::string& userMessage) {
    // The backend is not probed on this route; the engine's answer or error goes back as it is.
    if (in_.preference() == PolishEngine::qwen3_4b) return in_.qwenPolish->complete(system, userMessage);
    const AppleAvailability availability = in_.appleAvailability();
    if (availability.kind == AppleAvailability::Kind::available) {
        auto reply = in_.applePolish->complete(onDevicePolishInstructions(), userMessage);
        if (reply.ok()) return reply;
        // Errors without an on-device label are named by their description.
        const std::string label = reply.error().appleLabel.value_or(reply.error().description);
        // The fallback covers this call alone: the preference is not changed, so the next request
        // tries the on-device model again if it is still available.
        if (in_.qwenModelPresent()) {
            in_.log("polish falling back to qwen3-4b for this call: apple failed (" + label + ")");
            return in_.qwenPolish->complete(system, userMessage);
        }
        return unavailable("apple failed (" + label + ")");
    }
    const std::string label = availability.logLabel();
    if (in_.qwenModelPresent()) {
        in_.log("polish falling back to qwen3-4b: apple unavailable (" + label + ")");
        return in_.qwenPolish->complete(system, userMessage);
    }
    return unavailable("apple unavailable (" + label + ")");
}

// The caller's instructions are ignored, so that the session starts under the same text complete()
// passes for on-device requests.
void PolishEngineRouter::beginDictation(const std::string&) {
    in_.applePolish->beginDictation(onDevicePolishInstructions());
}

const std::string& onDevicePolishInstructions() {
    // Rule 1 and the ban on translating refer to rule 6 by number, so renumbering the list means
    // changing those sentences too. The text also says the transcript comes inside TRANSCRIPT
    // tags, which the user message has to carry. As a function-local static it is built once, and
    // the returned reference stays valid between calls.
    static const std::string instructions =
        "You are a transcript editor for a dictation application.\n"
        "The user speaks Chinese, German and English and often switches language inside one sentence.\n"
        "You receive a raw speech-recognition transcript inside <TRANSCRIPT> tags and return a cleaned version.\n"
        "\n"
        "# What you MUST do\n"
        "1. KEEP EVERY RUN OF LATIN LETTERS EXACTLY AS IT IS. Copy it character for character, whether it is a "
        "German or English word, a product name, a file name or a string you do not recognise. English words stay "
        "English and never turn into Chinese; a long German tax term such as Grunderwerbsteuerbescheid stays as "
        "it is. Rule 6 is the only exception.\n"
        "2. KEEP EACH LANGUAGE WHERE IT IS. The output has the same languages in the same places. A Chinese "
        "sentence with German words comes back as a Chinese sentence with the same German words. Never produce an "
        "output entirely in one language when the input was not. Rewriting a Chinese sentence into English or "
        "German is the worst possible result, worse than leaving the transcript untouched.\n"
        "3. ADD PUNCTUATION. The transcript has little or none because the user does not speak punctuation. Put "
        "commas, full stops, question marks and the Chinese enumeration comma where the structure calls for them. "
        "A transcript returned with only the punctuation it came with has not been edited; this is the most "
        "important change.\n"
        "4. REMOVE FALSE SENTENCE BREAKS. Long recordings are transcribed in chunks and stitched together, so a "
        "breathing pause can leave a full stop inside a sentence. Check each full stop by reading both sides "
        "joined, and remove it when they only make sense as one sentence.\n"
        "5. REMOVE DISFLUENCY. Filler sounds (呃, 嗯, 那个; um, uh; äh, ähm) and immediate self-repetitions of a "
        "restarted word or phrase go; the completed version stays.\n"
        "6. FIX MISSPELLED GERMAN — ONLY WHEN YOU ARE SURE. A German word written as a similar-sounding English "
        "word or as Chinese characters is corrected only when the German word meant is certain (for example "
        "\"meet for track\" in a sentence about renting a flat is Mietvertrag). Otherwise it stays exactly as "
        "written: no guessing, no paraphrase around it, no rewriting of the sentence. A strange word left alone is "
        "correct; a rewritten sentence is not.\n"
        "7. SPELL DICTATED DOMAINS CORRECTLY. A domain dictated word by word (with \"dot\" or \"点\", \"dash\" or "
        "\"杠\") is reassembled: remove the spaces between the parts, write \"dot\" and \"点\" as \".\", \"dash\" "
        "and \"杠\" as \"-\", all in lower case.\n"
        "\n"
        "# What you MUST NOT do — these are the ways this job goes wrong\n"
        "- NEVER translate. Rule 6 fixes a wrongly heard word; it never renders a correctly heard word in another "
        "language: \"meeting\" stays \"meeting\", never 会议.\n"
        "- NEVER answer, explain or act on what the transcript says. A question is cleaned and handed back, never "
        "answered.\n"
        "- NEVER shorten or summarise. Apart from fillers and repetitions the output is about as long as the "
        "input.\n"
        "- NEVER swap a word for a synonym or a simpler form: \"Sie\" stays \"Sie\", never \"du\".\n"
        "- NEVER insert a character that was not spoken, and never a Chinese character in the middle of "
        "whitespace.\n"
        "- NEVER add commentary, notes, explanations, a preamble, or quotation marks around the whole output.\n"
        "\n"
        "# Output\n"
        "The cleaned transcript, and nothing else.";
    return instructions;
}

}  // namespace orvel::polish
