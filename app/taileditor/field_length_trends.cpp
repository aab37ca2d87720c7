/*
 * Keeps a short history of lengths for each field identity and formats it for the log. Reads enter
 * through FieldTrends::record, which returns copies, so callers can use the result without the
 * lock.
 */
#include "app/taileditor/field_length_trends.h"

#include <algorithm>

#include "app/taileditor/tail_edit_rules.h"
#include "app/text/unicode_text.h"

namespace orvel::taileditor {

using delivery::ElementRef;

void FieldLengthTrend::record(int length) {
    // With a capacity of 5, a sixth length pushes out the first.
    lengths.push_back(length);
    while (static_cast<int>(lengths.size()) > capacity) lengths.erase(lengths.begin());
}

std::string FieldLengthTrend::trendLine() const {
    std::string out = "lens=[";
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (i) out += ",";
        out += std::to_string(lengths[i]);
    }
    return out + "]";
}

std::pair<std::optional<int>, FieldLengthTrend> FieldTrends::record(const std::string& identity, int length) {
    std::lock_guard guard(lock_);
    auto it = trends_.find(identity);
    // Only a new identity can push another out, and it does so before it is added, so the map
    // stays within its limit.
    if (it == trends_.end() && trends_.size() >= kTrackedFields) {
        auto oldest = std::min_element(trends_.begin(), trends_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        trends_.erase(oldest);
    }
    Entry& entry = trends_[identity];
    // Taken before the new length is appended, or the read would be compared with itself.
    std::optional<int> previous;
    if (!entry.trend.lengths.empty()) previous = entry.trend.lengths.back();
    entry.trend.record(length);
    // Only recording counts as use; looking a trend up does not protect it from removal.
    entry.lastUse = ++useCounter_;
    return {previous, entry.trend};
}

std::optional<FieldLengthTrend> FieldTrends::trend(const std::string& identity) const {
    std::lock_guard guard(lock_);
    auto it = trends_.find(identity);
    if (it == trends_.end()) return std::nullopt;
    return it->second.trend;
}

std::string FieldTrends::logLine(const ElementRef& element, const std::string& value) const {
    const std::string identity = TailEditRules::elementIdentity(element);
    // trend() takes the lock itself, so it must not be held here. An unknown field prints as
    // "lens=[]".
    const FieldLengthTrend trend = this->trend(identity).value_or(FieldLengthTrend{});
    return "eid=[" + identity + "] " + trend.trendLine() +
           " fieldCharsNow=" + std::to_string(text::graphemeCount(value));
}

}  // namespace orvel::taileditor
