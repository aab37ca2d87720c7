// The engine as the main executor uses it: every answer arrives later, on the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engineclient/engine_failure.h"
#include "app/engineclient/engine_interfaces.h"

namespace orvel::engineclient {

class AsyncTranscriptionEngine {
public:
    using TranscriptResult = EngineResult<std::string>;
    virtual ~AsyncTranscriptionEngine() = default;
    virtual void isAvailable(std::function<void(bool)> completion) = 0;
    virtual void transcribe(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                            std::function<void(TranscriptResult)> completion) = 0;
    // The same for a recording the caller keeps as well (an import files it afterwards): shared, so a
    // long one is not held twice while it is sent.
    virtual void transcribeShared(std::shared_ptr<const std::vector<std::uint8_t>> wav,
                                  std::optional<std::string> prompt, std::function<void(TranscriptResult)> completion) {
        transcribe(*wav, std::move(prompt), std::move(completion));
    }
    // The recording of a dictation whose live stream `streamSession` heard it (see
    // TranscriptionEngine::transcribeAfterStream).
    using AfterStreamResult = EngineResult<AfterStreamTranscript>;
    virtual void transcribeAfterStream(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                                       std::string streamSession, std::function<void(AfterStreamResult)> completion) {
        (void)streamSession;
        transcribe(std::move(wav), std::move(prompt), [completion = std::move(completion)](TranscriptResult result) {
            if (!result) return completion(result.error());
            completion(AfterStreamTranscript{std::move(result.value()), {}});
        });
    }
};

}  // namespace orvel::engineclient
