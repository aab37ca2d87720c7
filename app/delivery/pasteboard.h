// The clipboard as delivery sees it: a named board of items, each item a list of (type, data)
// pairs, with a change count that moves on every write. On Linux the system board is the X11
// CLIPBOARD selection (types are MIME types); tests use InMemoryPasteboard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::delivery {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& data) { return std::string(data.begin(), data.end()); }

namespace PasteboardType {
// The plain-string type: Qt and the X11 UTF8_STRING target both surface as this MIME type.
inline constexpr const char* kPlainText = "text/plain";
}  // namespace PasteboardType

// One item as the board declares it: its types in order, each with its data when readable.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::optional<Bytes>>> entries;

    std::vector<std::string> types() const;
    std::optional<Bytes> data(const std::string& type) const;
    std::optional<std::string> string(const std::string& type) const;
    bool hasType(const std::string& type) const;
};

// Captured content: per item, the (type, data) pairs that yielded data, in declared order.
using PasteboardPair = std::pair<std::string, Bytes>;
using CapturedItem = std::vector<PasteboardPair>;
using CapturedItems = std::vector<CapturedItem>;

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Key under which hand-backs of this board are remembered.
    virtual std::string name() const = 0;
    virtual std::int64_t changeCount() const = 0;
    // The board's items; nullopt when the item list cannot be read.
    virtual std::optional<std::vector<PasteboardItem>> items() const = 0;
    // Empties the board and starts one new item that setData then fills. Returns the change count.
    virtual std::int64_t clearContents() = 0;
    // Sets data for a type on the item started by clearContents. False when the board refuses.
    virtual bool setData(const Bytes& data, const std::string& type) = 0;
    // Replaces the board with these items in one write (after clearContents). False on refusal.
    virtual bool writeObjects(const std::vector<CapturedItem>& items) = 0;
    // Puts writes a board holds back for a later turn on it now (the process is about to end).
    virtual void publishPendingWrites() {}
    // Whether the program holding the board answers a read within a second. A holder that has
    // stopped (a frozen or suspended program) would hold every read of its content for many
    // seconds, so the board is not read at all when it does not.
    virtual bool holderAnswers() const { return true; }
    // Whether another program has read what this process last wrote. A paste target reads the
    // board only when it handles the paste chord, so until then the board must not be written
    // again: the target would paste the newer content. True where a board cannot tell.
    virtual bool fetchedSinceWrite() const { return true; }

    // Data of the first item for a type.
    std::optional<Bytes> data(const std::string& type) const;
    std::optional<std::string> string(const std::string& type) const;
    bool setString(const std::string& text, const std::string& type) { return setData(bytesOf(text), type); }
    std::optional<std::string> plainString() const { return string(PasteboardType::kPlainText); }
};

// A board in memory, for tests and tools: behaves like the system board, including refusals that
// tests switch on.
class InMemoryPasteboard final : public Pasteboard {
public:
    explicit InMemoryPasteboard(std::string name = "CLIPBOARD");
    std::string name() const override { return name_; }
    std::int64_t changeCount() const override { return changeCount_; }
    std::optional<std::vector<PasteboardItem>> items() const override;
    std::int64_t clearContents() override;
    bool setData(const Bytes& data, const std::string& type) override;
    bool writeObjects(const std::vector<CapturedItem>& items) override;
    bool holderAnswers() const override { return !holderSilent_; }
    bool fetchedSinceWrite() const override { return fetched_; }

    // Test controls.
    // Writes of this process stay unread until simulateFetch (a paste target that is slow to ask).
    void holdFetches(bool held) {
        fetchesHeld_ = held;
        fetched_ = fetched_ || !held;
    }
    // The paste target reads the board: what it gets is the board's plain text now.
    std::optional<std::string> simulateFetch() {
        fetched_ = true;
        return plainString();
    }
    void setItemsUnreadable(bool unreadable) { itemsUnreadable_ = unreadable; }
    // The program holding the board stops answering (until this board is written again).
    void setHolderSilent(bool silent) { holderSilent_ = silent; }
    int itemReads() const { return itemReads_; }
    // setData of this type fails (a board that will not take one kind of datum).
    void refuseWritesOfType(std::string type) { refusedType_ = std::move(type); }
    // Another application writes the board (the user's copy): replaces content, moves the count.
    void simulateExternalWrite(std::vector<PasteboardItem> items);
    void simulateExternalCopy(const std::string& plainText);

private:
    std::string name_;
    std::int64_t changeCount_ = 0;
    std::vector<PasteboardItem> items_;
    bool itemsUnreadable_ = false;
    bool holderSilent_ = false;
    mutable int itemReads_ = 0;
    bool fetchesHeld_ = false;
    bool fetched_ = true;
    std::optional<std::string> refusedType_;
};

}  // namespace orvel::delivery
