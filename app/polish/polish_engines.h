// The language models a polish request can go to, and the router that picks one per call. Linux has
// no on-device system model: its availability is "device not eligible" and the engine's chat route
// serves whenever the engine reports a configured polish backend.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/engineclient/engine_interfaces.h"
#include "app/engineclient/local_compute.h"

namespace orvel::polish {

// A failed model request: the user-facing description and, for an on-device failure, its label.
struct PolishModelError {
    std::string description;
    std::optional<std::string> appleLabel;
    bool operator==(const PolishModelError&) const = default;
};

class PolishCompletion {
public:
    PolishCompletion(std::string reply) : state_(std::move(reply)) {}
    PolishCompletion(PolishModelError error) : state_(std::move(error)) {}
    bool ok() const { return state_.index() == 0; }
    const std::string& reply() const { return std::get<0>(state_); }
    const PolishModelError& error() const { return std::get<1>(state_); }

private:
    std::variant<std::string, PolishModelError> state_;
};

// One model request: the system message and the user message in, the reply text or an error out.
// Calls block; they are made off the main executor.
class PolishModelCompleting {
public:
    virtual ~PolishModelCompleting() = default;
    virtual PolishCompletion complete(const std::string& system, const std::string& userMessage) = 0;
};

// The engine client's chat completion as a polish model.
class EnginePolishModel final : public PolishModelCompleting {
public:
    explicit EnginePolishModel(std::shared_ptr<engineclient::PolishModelCompleting> engine)
        : engine_(std::move(engine)) {}
    PolishCompletion complete(const std::string& system, const std::string& userMessage) override;

private:
    std::shared_ptr<engineclient::PolishModelCompleting> engine_;
};

class AppleAvailability {
public:
    enum class Kind {
        unavailableOther,
        available,
        unavailableOSTooOld,
        unavailableAppleIntelligenceOff,
        unavailableModelNotReady,
        unavailableDeviceNotEligible,
    };
    Kind kind = Kind::unavailableDeviceNotEligible;
    std::string other;
    std::string logLabel() const;
    bool operator==(const AppleAvailability&) const = default;
};

class ApplePolishError {
public:
    enum class Kind {
        other,
        exceededContextWindow,
        guardrailViolation,
        rateLimited,
        unsupportedLanguageOrLocale,
        assetsUnavailable,
        refusal,
        timeout,
        concurrentRequests,
    };
    Kind kind = Kind::other;
    std::string other;
    std::string logLabel() const;
    bool operator==(const ApplePolishError&) const = default;
};

struct AppleFoundationPolishAvailability {
    // No system language model exists on Linux.
    static AppleAvailability current() { return {AppleAvailability::Kind::unavailableDeviceNotEligible, {}}; }
};

// Starts a fresh model session for the dictation that begins now.
class DictationScopedPolishSession {
public:
    virtual ~DictationScopedPolishSession() = default;
    virtual void beginDictation(const std::string& instructions) = 0;
};

// One on-device model session.
class AppleLanguageModelSessioning {
public:
    virtual ~AppleLanguageModelSessioning() = default;
    virtual void prewarm() = 0;
    // The reply, or the session's error.
    virtual std::variant<std::string, ApplePolishError> respond(const std::string& prompt) = 0;
};

class OnDevicePolishModel : public PolishModelCompleting, public DictationScopedPolishSession {};

// The on-device client over an injected session factory: one session per dictation, shared by the
// dictation's requests; requests run outside the lock, so a new dictation never waits for one.
class AppleFoundationPolishClient final : public OnDevicePolishModel {
public:
    using SessionFactory =
        std::function<std::shared_ptr<AppleLanguageModelSessioning>(const std::string& instructions)>;
    // Every request is counted in `calls` (none: not counted), which the local compute figures read.
    AppleFoundationPolishClient(SessionFactory makeSession, std::shared_ptr<engineclient::ApplePolishCallCounter> calls)
        : makeSession_(std::move(makeSession)), calls_(std::move(calls)) {}
    void beginDictation(const std::string& instructions) override;
    PolishCompletion complete(const std::string& system, const std::string& userMessage) override;

private:
    SessionFactory makeSession_;
    std::shared_ptr<engineclient::ApplePolishCallCounter> calls_;
    std::mutex lock_;
    std::shared_ptr<AppleLanguageModelSessioning> current_;
};

// Where no on-device model exists: every request fails, a new dictation does nothing.
class NoOpApplePolishSession final : public OnDevicePolishModel {
public:
    void beginDictation(const std::string&) override {}
    PolishCompletion complete(const std::string& system, const std::string& userMessage) override;
};

enum class PolishEngine { qwen3_4b, appleIntelligence };

// The fixed instructions every on-device session runs under.
const std::string& onDevicePolishInstructions();

// "No polish engine is available (<reason>), and ..." — the router's refusal.
std::string polishEngineUnavailableDescription(const std::string& reason);

class PolishEngineRouter final : public PolishModelCompleting, public DictationScopedPolishSession {
public:
    struct Inputs {
        std::shared_ptr<OnDevicePolishModel> applePolish;
        std::shared_ptr<PolishModelCompleting> qwenPolish;
        std::function<PolishEngine()> preference;
        std::function<AppleAvailability()> appleAvailability;
        // Whether the engine route can answer: on this platform, whether the engine reports a
        // configured polish backend.
        std::function<bool()> qwenModelPresent;
        std::function<void(const std::string&)> log;
    };
    explicit PolishEngineRouter(Inputs inputs) : in_(std::move(inputs)) {}
    PolishCompletion complete(const std::string& system, const std::string& userMessage) override;
    void beginDictation(const std::string& instructions) override;

    // `PolishEngineSelection`: only the exact "apple-intelligence" picks the on-device model.
    static PolishEngine preferenceFrom(const std::optional<std::string>& selection);
    // The two names a selection is stored under: the engine's model and "apple-intelligence".
    static std::optional<PolishEngine> selectionFromRaw(std::string_view raw);

private:
    PolishCompletion unavailable(const std::string& reason);
    Inputs in_;
};

}  // namespace orvel::polish
