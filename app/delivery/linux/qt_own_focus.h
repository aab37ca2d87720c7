// Whether this process's own focused widget takes text, as Qt knows it: a process cannot ask its
// own accessibility bridge (it answers on the thread that would wait for it).
#pragma once

namespace orvel::delivery {

// False where none of this process's windows has the focus, or its focus takes no text (a button);
// true where a field of its own has it, and where this process has no windows or is asked off the
// GUI thread (it cannot tell).
bool qtOwnFocusTakesText();

}  // namespace orvel::delivery
