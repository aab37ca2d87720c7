// Measures delivery; reaches another benchmark's data and the composition root.
#include <QApplication>
#include "app/delivery/delivery_desktop.h"
#include "testsupport/fake_desktop.h"
#include "bench/dictation/recordings.h"
#include "app/shell/root.h"
#include <bench/paste/paste_data.h>
