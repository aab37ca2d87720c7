/*
 * Gives scroll areas an accessible interface whose children are computed from the widgets present
 * at the moment of each call. The factory at the end creates it when Qt asks for a matching class,
 * and `install()` registers that factory. Counting, indexing and hit testing all go through
 * `parts()`, so they agree with each other as long as the scroll bars and the corner widget do not
 * change in between.
 */
#include "app/mainwindow/qt/scroll_area_accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace orvel::mainwindow {
namespace {

class BoundedScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit BoundedScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area() && area()->viewport(); }
    int childCount() const override { return static_cast<int>(parts().size()); }
    // An index can outlive the part it stood for, as when a scroll bar hides after the count was
    // read; it then gives null instead of reading past the list.
    QAccessibleInterface* child(int index) const override {
        const QWidgetList list = parts();
        if (index < 0 || index >= list.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }
    // Gives -1 for an object that is no widget as well: the cast yields null, and `parts()` holds
    // no null entries.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object()) return -1;
        return static_cast<int>(parts().indexOf(qobject_cast<QWidget*>(child->object())));
    }
    // `x` and `y` are screen coordinates, hence each part's rectangle is mapped to global before
    // the test.
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!area() || !area()->isVisible()) return nullptr;
        for (QWidget* part : parts()) {
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        }
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }
    // The viewport, the containers of the scroll bars on screen, the corner widget on screen.
    QWidgetList parts() const {
        // The order sets the child indexes, and hidden parts leave no gap: a visible corner widget
        // is child 2 beside one visible scroll bar, and child 1 with none.
        QWidgetList list;
        QAbstractScrollArea* scrollArea = area();
        if (!scrollArea) return list;
        if (QWidget* viewport = scrollArea->viewport()) list.append(viewport);
        for (QScrollBar* bar : {scrollArea->horizontalScrollBar(), scrollArea->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget()) list.append(bar->parentWidget());
        }
        if (QWidget* corner = scrollArea->cornerWidget(); corner && corner->isVisible()) list.append(corner);
        return list;
    }
};

// Qt tries an object's own class name and then those of its base classes, so subclasses reach this
// too unless an interface was found for an earlier name. Null leaves the object to other
// factories.
QAccessibleInterface* boundedScrollArea(const QString& className, QObject* object) {
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea")) return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new BoundedScrollAreaAccessible(area) : nullptr;
}

}  // namespace

void ScrollAreaAccessibility::install() {
    // The static's initialiser runs once, so repeated calls register the factory a single time;
    // the comma supplies a value because `installFactory` returns none.
    static const bool installed = (QAccessible::installFactory(&boundedScrollArea), true);
    (void)installed;
}

}  // namespace orvel::mainwindow
