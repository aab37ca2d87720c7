// A fake of delivery's desktop.
#include "app/delivery/delivery_desktop.h"
