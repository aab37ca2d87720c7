// The design values the main window's pages, the settings card and the setup guide share, and the
// look of the small icon buttons. Lengths in points; fills are the text colour at low opacity.
#pragma once

#include <optional>

namespace orvel::windowkit {

struct ShellSurfaceFill {
    static constexpr double hover = 0.04;
    static constexpr double selected = 0.08;
    static constexpr double panel = 0.03;
};

struct ShellPageMetrics {
    static constexpr double contentInset = 26.5;
    static constexpr double containerCornerRadius = 12;
    static constexpr double rowHorizontalPadding = 16;
    static constexpr double headerSpacing = 12;
};

struct ShellListRowMetrics {
    static constexpr double minHeight = 48;
    static constexpr double verticalPadding = 8;
    static constexpr double separatorThickness = 1;
    static constexpr double iconSize = 11;
    static constexpr double labelColumnWidth = 64;
};

struct ShellWordChipMetrics {
    static constexpr double height = 36;
    static constexpr double rowSpacing = 14;
    static constexpr double columnSpacing = 12;
    static constexpr double minimumColumnWidth = 190;
    static constexpr double cornerRadius = 10;
    static constexpr double horizontalPadding = 12;
    static constexpr double contentSpacing = 8;
    static constexpr double borderWidth = 1;
    static constexpr double iconSize = 11;
    static constexpr double idleDeleteOpacity = 0.35;
};

struct OnboardingStepMetrics {
    static constexpr double iconSize = 30;
    static constexpr double iconChipSize = 64;
    static constexpr double iconChipCornerRadius = 18;
    static constexpr double stackSpacing = 18;
    static constexpr double pagePadding = 36;
};

struct SidebarMetrics {
    static constexpr int width = 210;
    static constexpr int rowHeight = 36;
    static constexpr int rowCornerRadius = 8;
    static constexpr int iconSize = 14;
    static constexpr int settingsLeadingPadding = 10;  // the page rows use 11
    // A row's fill: selected wins, and the selected row never shows the hover fill.
    static constexpr double rowFill(bool isSelected, bool isHovered) {
        return isSelected ? ShellSurfaceFill::selected : (isHovered ? ShellSurfaceFill::hover : 0.0);
    }
};

// The icon button style: whether a ground is drawn, and the label's and ground's opacity by state.
struct ShellIconButtonAppearance {
    std::optional<double> labelOpacity;  // none: the secondary text colour
    double groundOpacity = 0;
    bool operator==(const ShellIconButtonAppearance&) const = default;

    // Pressed is tested before hovered; a disabled button is idle whatever the pointer does.
    static ShellIconButtonAppearance look(bool hasGround, bool isHovered, bool isPressed, bool isEnabled);
};

inline ShellIconButtonAppearance ShellIconButtonAppearance::look(bool hasGround, bool isHovered, bool isPressed,
                                                                 bool isEnabled) {
    const bool pressed = isPressed && isEnabled;
    const bool hovered = isHovered && isEnabled;
    if (!hasGround) {
        if (pressed) return {0.7, 0};
        if (hovered) return {1.0, 0};
        return {std::nullopt, 0};
    }
    if (pressed) return {1.0, 0.22};
    if (hovered) return {1.0, 0.14};
    return {0.66, 0};
}

}  // namespace orvel::windowkit
