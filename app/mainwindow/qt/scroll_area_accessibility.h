#pragma once

namespace orvel::mainwindow {

// Scroll areas as assistive technology sees them, counted and indexed from one list of parts.
//
// Qt's own interface for QScrollArea counts its parts (viewport, the scroll bars that are shown,
// the corner widget) afresh at each question. A screen reader asks for the count and then for each
// part in separate messages; when a page is rebuilt in between, a scroll bar may have gone, and the
// part at the old last index is read from past the end of the list, which ends the application.
// Here a part asked for by an index that no longer exists is simply absent.
class ScrollAreaAccessibility {
public:
    // Installs the interface for QScrollArea and QAbstractScrollArea themselves; subclasses Qt
    // gives interfaces of their own (text fields, lists, tables) keep them. Once per process.
    static void install();
};

}  // namespace orvel::mainwindow
