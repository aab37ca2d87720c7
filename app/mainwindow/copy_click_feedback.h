// The state of one hover copy button: whether the pointer is over its row, and the check mark that
// confirms a copy for 1.5 s after the last click. The clipboard write and the delay are injected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvel::mainwindow {

class CopyClickFeedback : public std::enable_shared_from_this<CopyClickFeedback> {
public:
    static constexpr double kCopiedSeconds = 1.5;
    using Write = std::function<void(const std::string&)>;
    using Schedule = std::function<void(double seconds, std::function<void()> action)>;

    static std::shared_ptr<CopyClickFeedback> make(Write write, Schedule schedule);

    bool showsCopied() const { return showsCopied_; }
    bool isPointerOver() const { return isPointerOver_; }
    std::int64_t generation() const { return generation_; }

    // Writes the text, shows the check mark, and takes it away 1.5 s later unless clicked again.
    void click(const std::string& text);
    // A fresh entry always starts with the copy icon.
    void pointerOver(bool inside);
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    CopyClickFeedback(Write write, Schedule schedule) : write_(std::move(write)), schedule_(std::move(schedule)) {}
    void changed() {
        if (observer_) observer_();
    }

    Write write_;
    Schedule schedule_;
    bool showsCopied_ = false;
    bool isPointerOver_ = false;
    std::int64_t generation_ = 0;
    std::function<void()> observer_;
};

}  // namespace orvel::mainwindow
