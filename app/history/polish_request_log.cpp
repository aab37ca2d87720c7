/*
 * Guards one slot with a mutex: a request enters without a result, gains it later, and is handed
 * out only to a caller naming that exact text.
 */
#include "app/history/polish_request_log.h"

namespace orvel::history {

void PolishRequestLog::record(const std::string& systemMessage, const std::string& userMessage) {
    std::lock_guard guard(lock_);
    entry_ = Entry{systemMessage, userMessage, std::nullopt};
}

void PolishRequestLog::attach(const std::string& result) {
    std::lock_guard guard(lock_);
    if (entry_) entry_->result = result;
}

std::optional<PolishRequestLog::Entry> PolishRequestLog::request(const std::string& producing) const {
    std::lock_guard guard(lock_);
    // A request still waiting for its result matches nothing, not even an empty text.
    if (!entry_ || !entry_->result || *entry_->result != producing) return std::nullopt;
    return entry_;
}

}  // namespace orvel::history
