# Loaded by project() after CMake's compiler modules have appended their own defaults to the
# *_INIT flags, so what is set here replaces them instead of being followed by a later "-g".
# Line tables are enough for a backtrace with file and line; full debug info doubled the compile time
# of the test files, which decides how long a build takes on a small machine. The optimisation level
# is set per target in the top CMakeLists.txt (-O2 for the product, -O0 for test programs).
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-g1 -DNDEBUG")
