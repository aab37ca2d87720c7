# Helpers that give every subsystem directory the same shape:
#   orvel_library(<target> [DEPS ...])   sources: *.cpp of the directory (recursively; tests/, the Qt
#                                        views in qt/ and folders with a CMakeLists.txt of their own,
#                                        such as a platform folder linux/, excluded)
#   orvel_tests(<target> [DEPS ...])     sources: tests/*.cpp, one GoogleTest executable
#   orvel_desktop_tests(<exe> [FIRST <filter>] [ALONE <filter>] [LONG <filter>] [SESSIONS <session> <filter> ...]
#                       [PROPERTIES ...])
#                                        each test of <exe> in a test desktop of its own
#   orvel_tool(<name> SOURCES ... DEPS ...) / orvel_bench(<name> SOURCES ... DEPS ...)
#   orvel_build_paths(<target> NAME VALUE ...)   absolute paths as macros of "orvel_build_paths.h"

set(ORVEL_WARNINGS -Wall -Wextra)
# The suite's build (scripts/test) turns the project's own warnings into errors: a warning there is a
# fault the run would otherwise pass, such as a new enumerator that a switch does not handle.
option(ORVEL_WERROR "Fail the build on a warning in the project's own code" OFF)
if(ORVEL_WERROR)
  list(APPEND ORVEL_WARNINGS -Werror)
endif()

# The product's libraries read the same standard headers and JSON first: they are compiled once, here,
# and each library reuses them (orvel_mark_test_programs), as optimised and warned as the libraries.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orvel_product_pch.cpp CONTENT "// The product libraries' shared precompiled header.\n")
add_library(orvel_product_pch STATIC ${CMAKE_BINARY_DIR}/orvel_product_pch.cpp)
target_link_libraries(orvel_product_pch PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(orvel_product_pch PRIVATE ${ORVEL_WARNINGS})
set_target_properties(orvel_product_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_precompile_headers(orvel_product_pch PRIVATE
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <thread> <vector> <nlohmann/json.hpp>)

function(orvel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Judged below the library's own folder, so that a checkout under a folder named "tests" or a
  # platform library (itself a linux/ folder) keeps its sources; a folder below with a CMakeLists.txt
  # of its own is a library of its own.
  file(GLOB_RECURSE _sub_lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(_kept)
  foreach(_src IN LISTS _srcs)
    file(RELATIVE_PATH _relative ${CMAKE_CURRENT_SOURCE_DIR} ${_src})
    set(_keep TRUE)
    if(_relative MATCHES "(^|/)(tests|qt)/")
      set(_keep FALSE)
    endif()
    foreach(_sub IN LISTS _sub_lists)
      get_filename_component(_sub_dir ${_sub} DIRECTORY)
      string(FIND "${_relative}" "${_sub_dir}/" _at)
      if(_at EQUAL 0)
        set(_keep FALSE)
      endif()
    endforeach()
    if(_keep)
      list(APPEND _kept ${_src})
    endif()
  endforeach()
  set(_srcs ${_kept})
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${ORVEL_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# A library's unit tests, one program. Tests matching FIRST (a gtest filter) stream speech to a real
# engine at speaking pace and time what a user waits for: they carry "serial_first" and run with the
# streamed dictations in scripts/test, not with the unit tests at the lowest priority, where beside
# the desktop tests their engine fell behind the speech.
#   orvel_tests(<target> [FIRST <filter>] [DEPS ...] [ENVIRONMENT ...] [LABELS ...])
function(orvel_tests target)
  cmake_parse_arguments(ARG "" "FIRST" "DEPS;ENVIRONMENT;LABELS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(exe ${target}_tests)
  add_executable(${exe} ${_srcs})
  target_compile_options(${exe} PRIVATE ${ORVEL_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${target} ${ARG_DEPS} orvel_test_main)
  set(_rest)
  if(ARG_FIRST)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER ${ARG_FIRST}
      TEST_LIST ${exe}_first_TESTS PROPERTIES RUN_SERIAL TRUE)
    set(_rest TEST_FILTER -${ARG_FIRST})
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    ${_rest}
    TEST_LIST ${exe}_TESTS
    PROPERTIES LABELS ${target}
    DISCOVERY_TIMEOUT 60)
  # Test discovery splits a list-valued property into words, escaped or not, so further labels and
  # the environment are set by a file ctest reads after the discovered tests, over their names.
  if(ARG_LABELS OR ARG_ENVIRONMENT OR ARG_FIRST)
    set(_labels ${target} ${ARG_LABELS})
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake)
    file(WRITE ${_file} "foreach(_test IN LISTS ${exe}_TESTS)\n"
      "  set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"${_labels}\" ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n"
      "endforeach()\n")
    if(ARG_FIRST)
      file(APPEND ${_file} "foreach(_test IN LISTS ${exe}_first_TESTS)\n"
        "  set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"${_labels};serial_first\" ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n"
        "endforeach()\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
  endif()
endfunction()

# Tests that drive a desktop (the focus, the pointer, the clipboard, the microphone) take one desktop
# each, as the ctest resource "desktop" (RESOURCE_GROUPS): scripts/test runs ctest with a pool of
# test desktops and a resource spec offering one slot per desktop, and scripts/desktop-test runs the
# test in the desktop ctest gave it, so two desktop tests never share a desktop. Outside the pool a
# desktop test takes its turn in the run's test desktop, or starts a throw-away desktop of its own.
# Every test made here carries the label "desktop_test" beside the caller's own LABELS: scripts/test
# tells the desktop tests by that mark, whatever the caller's labels say. Tests matching FIRST (a gtest
# filter) also carry "serial_first": the streamed dictations time what a user waits for and need the
# engine and the sound server to keep up with speech, which they do not on two cores shared with
# another desktop. scripts/test runs them one after another before the other desktop tests, with only
# the unit tests beside them at the lowest priority; in a plain ctest run they run alone (RUN_SERIAL).
# Tests matching ALONE ("serial_alone") run with nothing beside them, last in scripts/test: one renames
# the build's bundle away, from under every other test that starts the application or its engine.
# Tests matching LONG take longest of the others and start before them, so that no long test is left
# to run on its own at the end.
#   orvel_desktop_tests(<exe> [FIRST <filter>] [ALONE <filter>] [LONG <filter>] [SESSIONS <session> <filter> ...]
#                       [PROPERTIES ...])
function(orvel_desktop_tests exe)
  cmake_parse_arguments(ARG "" "FIRST;ALONE;LONG" "PROPERTIES;SESSIONS" ${ARGN})
  set_property(TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/desktop-test)
  set(_labels)
  list(FIND ARG_PROPERTIES LABELS _at)
  if(_at GREATER -1)
    math(EXPR _value "${_at} + 1")
    list(GET ARG_PROPERTIES ${_value} _labels)
    list(REMOVE_AT ARG_PROPERTIES ${_value} ${_at})
  endif()
  set(_properties COST 1000 ${ARG_PROPERTIES} RESOURCE_GROUPS desktop:1)
  # Test discovery writes a property's list elements as separate words, so the marks beside the
  # caller's labels are set by a file ctest reads after the discovered tests, over each list of names.
  set(_marks "")
  macro(_orvel_mark kind)
    list(JOIN _labels ";" _joined)
    string(APPEND _marks "foreach(_test IN LISTS ${exe}_${kind}_TESTS)\n"
      "  set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"${_joined}${ARGN}\")\nendforeach()\n")
  endmacro()
  set(_taken)
  if(ARG_FIRST)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER ${ARG_FIRST}
      TEST_LIST ${exe}_first_TESTS PROPERTIES ${_properties} COST 2000 RUN_SERIAL TRUE)
    _orvel_mark(first ";desktop_test;serial_first")
    list(APPEND _taken ${ARG_FIRST})
  endif()
  if(ARG_ALONE)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER ${ARG_ALONE}
      TEST_LIST ${exe}_alone_TESTS PROPERTIES ${_properties} RUN_SERIAL TRUE)
    _orvel_mark(alone ";desktop_test;serial_alone")
    list(APPEND _taken ${ARG_ALONE})
  endif()
  # SESSIONS <session> <filter> ...: tests that need a desktop session of their own (a Wayland
  # compositor: "sway", "kwin"); scripts/test runs them last, each session's in a test desktop of
  # that session (ORVEL_TEST_DESKTOP_SESSION=<session> scripts/test-desktop), one at a time, by the
  # label "<session>_session".
  while(ARG_SESSIONS)
    list(POP_FRONT ARG_SESSIONS _session _filter)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER ${_filter}
      TEST_LIST ${exe}_${_session}_TESTS PROPERTIES ${_properties} RUN_SERIAL TRUE)
    _orvel_mark(${_session} ";desktop_test;${_session}_session")
    list(APPEND _taken ${_filter})
  endwhile()
  if(ARG_LONG)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER ${ARG_LONG}
      TEST_LIST ${exe}_long_TESTS PROPERTIES ${_properties} COST 1500)
    _orvel_mark(long ";desktop_test")
    list(APPEND _taken ${ARG_LONG})
  endif()
  set(_rest)
  if(_taken)
    list(JOIN _taken ":" _taken)
    set(_rest TEST_FILTER -${_taken})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${_rest}
    TEST_LIST ${exe}_rest_TESTS PROPERTIES ${_properties})
  _orvel_mark(rest ";desktop_test")
  set(_mark_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_desktop_marks.cmake)
  file(WRITE ${_mark_file} "${_marks}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_mark_file})
endfunction()

# Every tool answers --help with its usage and writes nothing.
function(orvel_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_test(NAME ${name}_help_writes_nothing
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/tests/help_writes_nothing.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name}_help_writes_nothing PROPERTIES LABELS orvel_tools)
endfunction()

function(orvel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Absolute paths of the checkout and the build reach the code through a generated header that only the
# files needing them include, never through the compile line: a compiler cache shared by two checkouts
# then still serves every other file of the target. One call per target; values may hold generator
# expressions ($<TARGET_FILE:...>).
function(orvel_build_paths target)
  set(content "#pragma once\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    string(APPEND content "#define ${name} \"${value}\"\n")
  endwhile()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  file(GENERATE OUTPUT ${dir}/orvel_build_paths.h CONTENT "${content}")
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# A test of a command: it passes only when the command ends with EXIT (0 unless given) and prints what
# OUTPUT matches (a CMake regex, as PASS_REGULAR_EXPRESSION, without ";"), so a crash or a missing
# program never passes on its message, nor a wrong message on its code.
#   orvel_command_test(NAME <name> [EXIT <code>] OUTPUT <regex> COMMAND <command> [<arg>...]
#                      [LABELS <label>...] [ENVIRONMENT <VAR=value>...])
function(orvel_command_test)
  cmake_parse_arguments(ARG "" "NAME;EXIT;OUTPUT" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT DEFINED ARG_EXIT)
    set(ARG_EXIT 0)
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND ${CMAKE_COMMAND} -DEXPECTED_EXIT=${ARG_EXIT} "-DEXPECTED_OUTPUT=${ARG_OUTPUT}"
            -P ${PROJECT_SOURCE_DIR}/cmake/OrvelCommandTest.cmake -- ${ARG_COMMAND})
  if(ARG_LABELS)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
