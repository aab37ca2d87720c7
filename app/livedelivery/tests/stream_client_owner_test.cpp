// The stream client's requests run on the runner it is given (the application's worker owner, which
// the quit drains) and answer on the main executor.
#include <gtest/gtest.h>

#include "app/engineclient/http_transport.h"
#include "app/runtime/executor.h"
#include "app/livedelivery/orvel_streaming_provider.h"
#include "testsupport/free_port.h"

namespace orvel::livedelivery {
namespace {

TEST(StreamClientOwner, RequestsRunOnTheGivenRunnerAndAnswerOnTheMainExecutor) {
    runtime::ManualExecutor main;
    std::vector<std::function<void()>> held;
    OrvelStreamingProvider::Options options;
    options.background = [&held](std::function<void()> work) { held.push_back(std::move(work)); };
    auto provider = OrvelStreamingProvider::make(main, std::make_shared<engineclient::CurlHttpTransport>(),
                                                 testsupport::freePort(), options);

    std::optional<StreamingTranscriptionError> answer;
    provider->connect(std::string("en"), std::nullopt,
                      [&](std::optional<StreamingTranscriptionError> e) { answer = e; });
    ASSERT_EQ(held.size(), 1u) << "the request did not go to the given runner";
    EXPECT_FALSE(answer.has_value());
    held.front()();
    held.clear();
    main.runUntilIdle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, StreamingTranscriptionError::Kind::connectionFailed);
}

}  // namespace
}  // namespace orvel::livedelivery
