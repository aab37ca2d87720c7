// Reaches sideways: one window includes another window's view.
#include "app/dictation/dictation_controller.h"
#include "app/mainwindow/qt/view.h"
#include <QWidget>
#include <X11/Xlib.h>
