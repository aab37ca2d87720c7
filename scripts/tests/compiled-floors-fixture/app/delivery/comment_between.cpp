// A comment between # and include.
# /* delivery */ include "app/dictation/controller.h"

int commentBetween() { return dictationController(); }
