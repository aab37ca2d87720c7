// Brings Qt's module headers into the logic library.
#include <QtCore>
#include <QtWidgets>
