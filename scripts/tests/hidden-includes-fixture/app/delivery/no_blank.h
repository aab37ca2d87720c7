// Spelled with no blank after #include: each is checked as if it had one.
#include"app/dictation/controller.h"
#include<X11/Xlib.h>
#include"app/runtime/clock.h"
