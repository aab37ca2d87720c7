// The client of the maker's feedback service: POST "answers" (JSON) and POST "bug" (multipart),
// the shared reply handling, and HomeCardSender, which serves the card deck and writes one
// delivery-log line per outcome. The address comes from a setting, and a report carries an e-mail
// address and diagnostics, so nothing is sent to an address that is not https; the transport also
// refuses redirects off https and replies past 64 KiB.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/homecards/feedback_records.h"
#include "app/homecards/home_card_deck.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"

namespace orvel::homecards {

// The service's base address: the setting when one is stored, else the build's default. Empty (the
// default) means no service: nothing is ever sent.
struct FeedbackServiceAddress {
    static constexpr const char* kSettingKey = preferences::SettingsKeys::kFeedbackServiceURL;
    // A certificate bundle to trust instead of the system's, for a service on a private authority.
    static constexpr const char* kCAFileSettingKey = "FeedbackServiceCAFile";
    static std::string current(const runtime::SettingsStore& defaults);
};

class FeedbackTransport {
public:
    struct Response {
        long status = 0;
        std::string body;
    };
    struct Failure {
        std::string reason;
    };
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;
    virtual ~FeedbackTransport() = default;
    // One POST, blocking. Failure: no connection, time-out, refused redirect, reply over the cap.
    virtual std::variant<Response, Failure> post(const std::string& url, const std::string& contentType,
                                                 const Bytes& body, int timeoutSeconds) = 0;
};

struct FeedbackServiceError {
    enum class Case { refused, alreadyDone, notFound, rateLimited, unavailable, network, server, notSetUp };
    Case kase = Case::server;
    std::string code;  // refused: the reply's "error" string, else ""
    bool operator==(const FeedbackServiceError&) const = default;
};

AnswersRefusal answersRefusal(const FeedbackServiceError& error);
BugReportRefusal bugReportRefusal(const FeedbackServiceError& error);

// Blocking requests; HomeCardSender runs them off the main executor.
class FeedbackServiceClient {
public:
    static constexpr int kAnswersTimeoutSeconds = 20;
    static constexpr int kBugReportTimeoutSeconds = 60;
    FeedbackServiceClient(std::string base, std::shared_ptr<FeedbackTransport> transport)
        : base_(std::move(base)), transport_(std::move(transport)) {}
    // Tests shorten the time-outs.
    void setTimeouts(int answersSeconds, int bugReportSeconds) {
        answersTimeout_ = answersSeconds;
        bugReportTimeout_ = bugReportSeconds;
    }

    std::optional<FeedbackServiceError> submitAnswers(int round, const std::vector<QuestionAnswer>& answers);
    std::optional<FeedbackServiceError> sendBugReport(const BugReport& report);

    static std::string answersBody(int round, const std::vector<QuestionAnswer>& answers);
    // Whether a service is named at all; without one nothing is sent.
    bool isSetUp() const { return !base_.empty(); }
    static bool isHttps(const std::string& url);

private:
    std::string url(const std::string& component) const;
    // The reply's JSON object text (an empty object when it is not one), or the failure.
    std::variant<std::string, FeedbackServiceError> perform(const std::string& component,
                                                            const std::string& contentType, const Bytes& body,
                                                            int timeoutSeconds);

    std::string base_;
    std::shared_ptr<FeedbackTransport> transport_;
    int answersTimeout_ = kAnswersTimeoutSeconds;
    int bugReportTimeout_ = kBugReportTimeoutSeconds;
};

class HomeCardSender final : public HomeCardTasks {
public:
    using LineWriter = std::function<void(const std::string&)>;
    // `lines` defaults to the delivery log. `workers`: the application's worker owner, whose quit
    // drain is bounded; none gives the sender workers of its own, drained when it goes.
    HomeCardSender(std::shared_ptr<FeedbackServiceClient> client, runtime::Executor& main, LineWriter lines = {},
                   std::shared_ptr<runtime::WorkerThreads> workers = nullptr);
    // Sends still running on the application's workers are left to its drain: answers they give
    // after this reach nothing.
    ~HomeCardSender() override;

    void submitAnswers(int round, std::vector<QuestionAnswer> answers,
                       std::function<void(std::optional<AnswersRefusal>)> done) override;
    void sendBugReport(BugReport report, std::function<void(std::optional<BugReportRefusal>)> done) override;
    bool canSend() const override { return client_ && client_->isSetUp(); }

private:
    struct MainHandle {
        runtime::Executor* main;
    };
    std::shared_ptr<FeedbackServiceClient> client_;
    runtime::Executor& main_;
    std::shared_ptr<MainHandle> mainHandle_;  // workers hold it weakly
    LineWriter lines_;
    bool ownsWorkers_;
    std::shared_ptr<runtime::WorkerThreads> workers_;
};

}  // namespace orvel::homecards
