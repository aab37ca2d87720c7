// A figure of the Home page (a streak, a dictionary total): the number in large type with its caption
// in small secondary type under it, read together by a screen reader ("Active days: 12").
#pragma once

#include <QString>

#include <cstdint>

class QWidget;

namespace orvel::mainwindow {

// `name` is the number's object name, by which tests and assistive technology find it.
QWidget* homeFigure(const QString& name, std::int64_t value, const QString& caption, QWidget* parent);

}  // namespace orvel::mainwindow
