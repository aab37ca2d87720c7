// The two texts of a polish request: the system message (the user's stored prompt inside the fixed
// template, or the built-in one) and the user message that carries the prepared transcript in tags,
// with optional read-only prior context and an optional line that pins the reply's language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::polish {

struct CustomPrompt {
    std::string id;  // canonical UUID text
    std::string title;
    std::string promptText;
    bool useSystemInstructions = true;
    bool operator==(const CustomPrompt&) const = default;

    // The stored list; none when the data is not a JSON array of prompts.
    static std::optional<std::vector<CustomPrompt>> decodeList(const std::string& json);
    static std::string encodeList(const std::vector<CustomPrompt>& prompts);
};

struct AIPrompts {
    static std::string enhancementSystemTemplate(const std::string& taskInstructions);
};

struct BuiltInPolishPrompts {
    struct ID {
        static constexpr const char* clean = "C4A17E90-2B6D-4F18-8A03-6E5B91D2740A";
        static constexpr const char* grammar = "3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31";
        static constexpr const char* rewrite = "7F2D8B14-6A93-4C05-B7E1-52C4E9A0D3F8";
    };
    static std::vector<CustomPrompt> seeds();
};

struct StoredPolishPrompt {
    static std::string fallbackSystemMessage();
    static std::string systemMessage(const CustomPrompt& prompt);
};

struct EnhancementRequestBuilder {
    static constexpr const char* kPriorContextLeadIn =
        "Already at his cursor and read-only, for continuity only -- it is not part of what you are rewriting. "
        "Rewrite only the transcript below, and output that rewrite alone.";
    static constexpr const char* kGermanPin =
        "The dictation below is in German. Reply in German only; do not translate it.";
    static constexpr const char* kGenericPin =
        "The dictation below is written in the same language and script as its words, not Chinese. Reply in that "
        "language only; do not translate it.";

    static std::string formattedText(const std::string& transcript, const std::optional<std::string>& priorContext,
                                     bool forceLanguagePin);
    static std::optional<std::string> languagePin(const std::string& text, bool force);
    static bool looksGerman(const std::string& text);
};

// Implemented by the prompt source; the pipeline asks it once per polish.
class PolishPromptProviding {
public:
    virtual ~PolishPromptProviding() = default;
    virtual std::string systemMessage() const = 0;
};

// Reads `customPrompts` at each use: the first stored prompt wins, else the built-in fallback.
class PolishPromptSource final : public PolishPromptProviding {
public:
    explicit PolishPromptSource(runtime::SettingsStore& defaults) : defaults_(defaults) {}
    std::string systemMessage() const override;

private:
    runtime::SettingsStore& defaults_;
};

}  // namespace orvel::polish
