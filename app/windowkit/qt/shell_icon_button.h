// The small icon-only buttons of the Dictionary page and the settings card: a drawn icon, optionally
// over a circle or rounded rectangle that shows on hover and press. Only the ground is the hit and
// hover area when there is one.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace orvel::windowkit {

class ShellIconButton final : public QAbstractButton {
public:
    struct Ground {
        enum class Shape { circle, roundedRect } shape = Shape::circle;
        double width = 0, height = 0, cornerRadius = 0;  // a circle: width is its diameter
        static Ground circle(double diameter) { return {Shape::circle, diameter, diameter, diameter / 2}; }
        static Ground roundedRect(double width, double height, double radius) {
            return {Shape::roundedRect, width, height, radius};
        }
    };

    ShellIconButton(const QString& icon, std::optional<Ground> ground = std::nullopt,
                    std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool isHoveredForStyle() const { return hovered_; }

protected:
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF groundRect() const;
    QString icon_;
    std::optional<Ground> ground_;
    std::optional<QColor> tint_;
    bool hovered_ = false;
};

}  // namespace orvel::windowkit
