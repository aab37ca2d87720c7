/*
 * Stacks a number over its caption in one small widget and returns it for the caller to put in a
 * layout. The value becomes text once, so a changed value needs a new widget.
 */
#include "app/mainwindow/qt/home_figure_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/text/interface_format.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::mainwindow {

QWidget* homeFigure(const QString& name, std::int64_t value, const QString& caption, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString text = QString::fromStdString(text::InterfaceFormat::integer(value));
    auto* number = new QLabel(text, item);
    // The label shows the bare number, while its name is made from caption and number together;
    // that is why readAsOneText below is given the number to speak for the whole item.
    windowkit::nameControl(number, name, text::qtxf("{0}: {1}", {caption, text}));
    number->setFont(windowkit::shellFont(parent, 13, QFont::DemiBold));
    column->addWidget(number);
    auto* label = new QLabel(caption, item);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, windowkit::PaletteColors::secondary(item->palette()));
    label->setPalette(palette);
    label->setFont(windowkit::shellFont(parent, 8.5));
    // A caption longer than its column (a long language) wraps rather than widen the page.
    label->setWordWrap(true);
    column->addWidget(label);
    windowkit::readAsOneText(*item, *number);
    return item;
}

}  // namespace orvel::mainwindow
