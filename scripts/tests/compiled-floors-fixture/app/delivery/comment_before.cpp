// A comment before the directive.
/* delivery */ #include "app/dictation/controller.h"

int commentBefore() { return dictationController(); }
