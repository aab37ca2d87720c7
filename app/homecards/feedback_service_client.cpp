/*
 * Carries survey answers and bug reports from the main executor to the feedback service and brings
 * the outcome back. HomeCardSender starts a worker job, the job makes the client's blocking call,
 * and perform() sends it through the transport and sorts the status into a FeedbackServiceError.
 * Back on the main executor that error is narrowed to a refusal the card can show, one line is
 * written, and done is called. The jobs hold shared or copied state and only a weak handle to the
 * executor, so they can outlast the sender.
 */
#include "app/homecards/feedback_service_client.h"

#include <nlohmann/json.hpp>

#include "app/runtime/delivery_log.h"
#include "app/runtime/random_id.h"
#include "app/preferences/settings_keys.h"

namespace orvel::homecards {

std::string FeedbackServiceAddress::current(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::stringValue(defaults, kSettingKey);
}

AnswersRefusal answersRefusal(const FeedbackServiceError& error) {
    switch (error.kase) {
        case FeedbackServiceError::Case::alreadyDone: return AnswersRefusal::alreadyAnswered;
        case FeedbackServiceError::Case::notSetUp: return AnswersRefusal::notSetUp;
        case FeedbackServiceError::Case::network: return AnswersRefusal::network;
        default: return AnswersRefusal::failed;
    }
}

// For a refused request the reply's code decides, not the status: a 413 with
// "screenshot_too_large" becomes tooLarge, while a 413 without a readable code becomes failed.
// Cases the card has no sentence for also end as failed.
BugReportRefusal bugReportRefusal(const FeedbackServiceError& error) {
    switch (error.kase) {
        case FeedbackServiceError::Case::refused:
            if (error.code == "bad_email") return BugReportRefusal::badEmail;
            if (error.code == "too_large" || error.code == "screenshot_too_large" ||
                error.code == "diagnostics_too_large")
                return BugReportRefusal::tooLarge;
            return BugReportRefusal::failed;
        case FeedbackServiceError::Case::rateLimited: return BugReportRefusal::rateLimited;
        case FeedbackServiceError::Case::notSetUp: return BugReportRefusal::notSetUp;
        case FeedbackServiceError::Case::network: return BugReportRefusal::network;
        default: return BugReportRefusal::failed;
    }
}

bool FeedbackServiceClient::isHttps(const std::string& url) {
    if (url.size() < 9) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

std::string FeedbackServiceClient::url(const std::string& component) const {
    std::string u = base_;
    if (u.empty() || u.back() != '/') u += '/';
    return u + component;
}

// Gives compact JSON with sorted keys, such as
// {"answers":[{"answer":"b","question":"a"}],"round":1}. The replace handler turns invalid UTF-8
// into the replacement character; the default handler would throw.
std::string FeedbackServiceClient::answersBody(int round, const std::vector<QuestionAnswer>& answers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : answers) list.push_back({{"question", a.question}, {"answer", a.answer}});
    return nlohmann::json{{"round", round}, {"answers", list}}.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace);
}

std::variant<std::string, FeedbackServiceError> FeedbackServiceClient::perform(const std::string& component,
                                                                               const std::string& contentType,
                                                                               const Bytes& body, int timeoutSeconds) {
    // Comes before the https test, which an empty address would fail too, so that a build without
    // a service reports notSetUp and not server.
    if (!isSetUp()) return FeedbackServiceError{FeedbackServiceError::Case::notSetUp, {}};
    // A setting that names something other than https sends nothing.
    if (!isHttps(base_) || !transport_) return FeedbackServiceError{FeedbackServiceError::Case::server, {}};
    auto outcome = transport_->post(url(component), contentType, body, timeoutSeconds);
    if (std::holds_alternative<FeedbackTransport::Failure>(outcome))
        return FeedbackServiceError{FeedbackServiceError::Case::network, {}};
    const auto& response = std::get<FeedbackTransport::Response>(outcome);
    nlohmann::json object = nlohmann::json::parse(response.body, nullptr, false);
    // Parsing does not throw here, and anything but an object becomes an empty one, so the lookups
    // below and in sendBugReport() can use find() freely.
    if (object.is_discarded() || !object.is_object()) object = nlohmann::json::object();
    using C = FeedbackServiceError::Case;
    const long s = response.status;
    if (s >= 200 && s <= 299) return object.dump();
    if (s == 400 || s == 403 || s == 413 || s == 415) {
        const auto it = object.find("error");
        return FeedbackServiceError{C::refused, it != object.end() && it->is_string() ? it->get<std::string>() : ""};
    }
    if (s == 404) return FeedbackServiceError{C::notFound, {}};
    if (s == 409) return FeedbackServiceError{C::alreadyDone, {}};
    if (s == 429) return FeedbackServiceError{C::rateLimited, {}};
    if (s == 451) return FeedbackServiceError{C::unavailable, {}};
    return FeedbackServiceError{C::server, {}};
}

// Any 2xx status counts as taken; unlike sendBugReport(), the reply's content is not looked at.
std::optional<FeedbackServiceError> FeedbackServiceClient::submitAnswers(int round,
                                                                         const std::vector<QuestionAnswer>& answers) {
    const std::string text = answersBody(round, answers);
    auto outcome = perform("answers", "application/json", Bytes(text.begin(), text.end()), answersTimeout_);
    if (auto* error = std::get_if<FeedbackServiceError>(&outcome)) return *error;
    return std::nullopt;
}

std::optional<FeedbackServiceError> FeedbackServiceClient::sendBugReport(const BugReport& report) {
    // Fresh for every report and used for both the header and the body, which must agree; its
    // randomness keeps it from turning up in the report's own content.
    const std::string boundary = "orvel-" + runtime::Uuid::random().string();
    auto outcome = perform("bug", "multipart/form-data; boundary=" + boundary, BugReportForm::body(report, boundary),
                           bugReportTimeout_);
    if (auto* error = std::get_if<FeedbackServiceError>(&outcome)) return *error;
    const auto object = nlohmann::json::parse(std::get<std::string>(outcome), nullptr, false);
    const auto it = object.find("sent");
    // A 2xx status alone is not enough: the reply must hold "sent" as the JSON value true. A
    // missing key, the number 1 or the string "true" ends as a server error.
    if (it != object.end() && it->is_boolean() && it->get<bool>()) return std::nullopt;
    return FeedbackServiceError{FeedbackServiceError::Case::server, {}};
}

HomeCardSender::HomeCardSender(std::shared_ptr<FeedbackServiceClient> client, runtime::Executor& main, LineWriter lines,
                               std::shared_ptr<runtime::WorkerThreads> workers)
    : client_(std::move(client)),
      main_(main),
      mainHandle_(std::make_shared<MainHandle>(MainHandle{&main})),
      lines_(std::move(lines)),
      ownsWorkers_(workers == nullptr),
      workers_(workers ? std::move(workers) : std::make_shared<runtime::WorkerThreads>()) {
    if (!lines_) lines_ = [](const std::string& line) { runtime::DeliveryLog::logDelivery(line); };
}

HomeCardSender::~HomeCardSender() {
    // Dropped before the drain, so that a send finishing during it finds no handle and posts
    // nothing. Results posted earlier can still run, as they hold copies of lines and done and not
    // the sender.
    mainHandle_.reset();
    if (ownsWorkers_) workers_->drain();
}

// Returns at once; done later runs on the main executor, after the log line. The job dereferences
// the client without a test, so one must be present, which canSend() tells. The lambda captures no
// this, because the sender may be gone before the request ends.
void HomeCardSender::submitAnswers(int round, std::vector<QuestionAnswer> answers,
                                   std::function<void(std::optional<AnswersRefusal>)> done) {
    auto client = client_;
    std::weak_ptr<MainHandle> handle = mainHandle_;
    LineWriter lines = lines_;
    const bool started = workers_->start([client, handle, lines, round, answers = std::move(answers), done]() {
        const auto error = client->submitAnswers(round, answers);
        // Looked up only after the blocking call: if the sender went meanwhile, the request has
        // still been made, but neither the log line nor done follows.
        const auto main = handle.lock();
        if (!main) return;
        main->main->post([error, lines, done] {
            if (!error) {
                lines("answers: taken");
                done(std::nullopt);
                return;
            }
            const AnswersRefusal refusal = answersRefusal(*error);
            lines("answers: refused (" + caseName(refusal) + ")");
            done(refusal);
        });
    });
    // No worker took the job, so nothing was sent and no line is written; posting the refusal
    // keeps done on the main executor, as for other outcomes.
    if (!started) main_.post([done] { done(AnswersRefusal::failed); });
}

// Follows the same path as submitAnswers(). The report is moved into the job, so its images are
// not copied for the hand-over and the job does not depend on the caller's data.
void HomeCardSender::sendBugReport(BugReport report, std::function<void(std::optional<BugReportRefusal>)> done) {
    auto client = client_;
    std::weak_ptr<MainHandle> handle = mainHandle_;
    LineWriter lines = lines_;
    const bool started = workers_->start([client, handle, lines, report = std::move(report), done]() {
        const auto error = client->sendBugReport(report);
        const auto main = handle.lock();
        if (!main) return;
        main->main->post([error, lines, done] {
            if (!error) {
                lines("bug report: sent");
                done(std::nullopt);
                return;
            }
            const BugReportRefusal refusal = bugReportRefusal(*error);
            lines("bug report: refused (" + caseName(refusal) + ")");
            done(refusal);
        });
    });
    if (!started) main_.post([done] { done(BugReportRefusal::failed); });
}

}  // namespace orvel::homecards
