// Brings the sound server into the logic library.
#include <pulse/pulseaudio.h>
