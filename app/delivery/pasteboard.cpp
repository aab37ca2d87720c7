/*
 * Implements reads by type on board items and a board held in memory. Reads through the board look
 * at its first item and pass through items(), so an unreadable list makes them come back empty. A
 * write sequence starts with clearContents, which empties the board and moves the change count;
 * setData or writeObjects then fill it.
 */
#include "app/delivery/pasteboard.h"

namespace orvel::delivery {

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& [type, data] : entries) out.push_back(type);
    return out;
}

std::optional<Bytes> PasteboardItem::data(const std::string& type) const {
    for (const auto& [t, d] : entries) {
        // Nullopt has two meanings here: the type is not declared, or it is declared without
        // readable data. hasType is true for the second.
        if (t == type) return d;
    }
    return std::nullopt;
}

std::optional<std::string> PasteboardItem::string(const std::string& type) const {
    auto d = data(type);
    if (!d) return std::nullopt;
    return textOf(*d);
}

bool PasteboardItem::hasType(const std::string& type) const {
    for (const auto& [t, d] : entries) {
        if (t == type) return true;
    }
    return false;
}

std::optional<Bytes> Pasteboard::data(const std::string& type) const {
    auto list = items();
    if (!list || list->empty()) return std::nullopt;
    return list->front().data(type);
}

std::optional<std::string> Pasteboard::string(const std::string& type) const {
    auto d = data(type);
    if (!d) return std::nullopt;
    return textOf(*d);
}

InMemoryPasteboard::InMemoryPasteboard(std::string name) : name_(std::move(name)) {}

std::optional<std::vector<PasteboardItem>> InMemoryPasteboard::items() const {
    // Counted before the unreadable check, so failed reads count too.
    ++itemReads_;
    if (itemsUnreadable_) return std::nullopt;
    return items_;
}

std::int64_t InMemoryPasteboard::clearContents() {
    holderSilent_ = false;  // this process holds the board now
    // While fetches are held, a write stays unread until simulateFetch or a release; otherwise it
    // counts as read at once.
    fetched_ = !fetchesHeld_;
    items_.clear();
    return ++changeCount_;
}

bool InMemoryPasteboard::setData(const Bytes& data, const std::string& type) {
    // A refusal returns before any state changes.
    if (refusedType_ && *refusedType_ == type) return false;
    fetched_ = !fetchesHeld_;
    if (items_.empty()) items_.emplace_back();
    auto& entries = items_.front().entries;
    for (auto& [t, d] : entries) {
        // A type set twice keeps its place and takes the newer data.
        if (t == type) {
            d = data;
            return true;
        }
    }
    entries.emplace_back(type, data);
    return true;
}

bool InMemoryPasteboard::writeObjects(const std::vector<CapturedItem>& items) {
    fetched_ = !fetchesHeld_;
    // Items are appended, so replacing the content depends on clearContents having run first.
    for (const auto& item : items) {
        PasteboardItem out;
        for (const auto& [type, data] : item) out.entries.emplace_back(type, data);
        items_.push_back(std::move(out));
    }
    return true;
}

void InMemoryPasteboard::simulateExternalWrite(std::vector<PasteboardItem> items) {
    items_ = std::move(items);
    ++changeCount_;
    fetched_ = true;  // another program holds the board now: nothing of ours is left to be read
}

void InMemoryPasteboard::simulateExternalCopy(const std::string& plainText) {
    PasteboardItem item;
    item.entries.emplace_back(PasteboardType::kPlainText, bytesOf(plainText));
    simulateExternalWrite({item});
}

}  // namespace orvel::delivery
