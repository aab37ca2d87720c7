// The one modal card the main window draws over a dimmed backdrop (Settings, the microphone window,
// the Dictionary page's add cards). Presenting replaces whatever was up; a backdrop click or Escape
// dismisses. The card's content is the view layer's business: the host carries it type-erased.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace orvel::windowkit {

struct ShellModalSizing {
    struct Width {
        double points = 0;
        bool operator==(const Width&) const = default;
    };
    struct WindowFraction {
        double fraction = 1;
        double minWidth = 0;
        double minHeight = 0;
        bool operator==(const WindowFraction&) const = default;
    };
    std::variant<Width, WindowFraction> value;
    bool operator==(const ShellModalSizing&) const = default;

    static ShellModalSizing width(double points) { return {Width{points}}; }
    static ShellModalSizing windowFraction(double fraction, double minWidth, double minHeight) {
        return {WindowFraction{fraction, minWidth, minHeight}};
    }

    struct CardFrame {
        double width = 0;
        std::optional<double> height;  // none: the content's own height
        bool operator==(const CardFrame&) const = default;
    };
    // The card's frame in a window content of `windowWidth` x `windowHeight` points.
    CardFrame frame(double windowWidth, double windowHeight) const;
};

class ShellModalHost {
public:
    struct Presented {
        std::uint64_t id = 0;  // fresh for each presentation
        ShellModalSizing sizing;
        double padding = 0;
        std::any body;
    };

    const std::optional<Presented>& presented() const { return presented_; }
    // Replaces whatever was up; returns the new presentation's id.
    std::uint64_t present(ShellModalSizing sizing, double padding, std::any body);
    void dismiss();
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    std::optional<Presented> presented_;
    std::uint64_t nextID_ = 1;
    std::function<void()> observer_;
};

}  // namespace orvel::windowkit
