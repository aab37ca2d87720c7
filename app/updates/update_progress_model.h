// The state behind the update card: which card shows, for which versions, and the progress bar.
// Only the update user driver changes it; the card view redraws on every change. The bar never
// moves back: the download fills it to 95 %, extraction the last 5 %.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace orvel::updates {

class UpdateProgressModel {
public:
    enum class CardKind { available, downloading, preparing, awaitingRelaunch, restarting };
    struct Card {
        CardKind kind;
        std::string newVersion;
        std::string currentVersion;
        bool operator==(const Card&) const = default;
    };
    struct Progress {
        enum class Kind { hidden, indeterminate, determinate } kind = Kind::hidden;
        double fraction = 0;
        static Progress hidden() { return {}; }
        static Progress indeterminate() { return {Kind::indeterminate, 0}; }
        static Progress determinate(double f) { return {Kind::determinate, f}; }
        bool operator==(const Progress&) const = default;
    };
    static constexpr double kDownloadShare = 0.95;

    const std::optional<Card>& card() const { return card_; }
    const Progress& progress() const { return progress_; }
    std::uint64_t receivedBytes() const { return receivedBytes_; }
    std::uint64_t expectedBytes() const { return expectedBytes_; }
    double lastFraction() const { return lastFraction_; }
    bool is(CardKind kind) const { return card_ && card_->kind == kind; }

    void showAvailable(const std::string& newVersion, const std::string& currentVersion);
    void startDownload();
    void expectedContentLength(std::uint64_t n);
    void receivedData(std::uint64_t length);
    void extractionProgress(double x);
    void showAwaitingRelaunch();
    void showRestarting();
    // The driver's own moves.
    void moveToPreparing();
    void reset();

    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    void downloadFraction();
    void raiseTo(double f);
    void changed() {
        if (observer_) observer_();
    }

    std::optional<Card> card_;
    Progress progress_;
    std::uint64_t receivedBytes_ = 0;
    std::uint64_t expectedBytes_ = 0;
    double lastFraction_ = 0;
    std::function<void()> observer_;
};

}  // namespace orvel::updates
