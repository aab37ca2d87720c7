# Loaded by project() after CMake's compiler modules have appended their own defaults to the
# *_INIT flags, so what is set here replaces them instead of being followed by a later "-g".
# Line tables are enough for a backtrace with file and line; full debug info doubled the compile time
# of the test files, which decides how long a build takes on a small machine.
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g1 -DNDEBUG")
