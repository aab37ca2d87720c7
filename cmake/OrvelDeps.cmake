# Every outside library comes from a Debian package (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# GoogleTest only for a build of the tests; the benchmark library for a build of the benchmarks, and
# where it is installed for a benchmark named by hand.
if(ORVEL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVEL_BENCHMARKS)
  find_package(benchmark REQUIRED)
else()
  find_package(benchmark QUIET)
endif()
include(GoogleTest)

include(FeatureSummary)

# Every package is required: a missing one would drop whole libraries and their tests (the suite
# would pass without them) or leave a target linking to nothing. The configure lists what it found
# and stops naming each missing package with the Debian packages that hold it.
#   orvel_pkg(<name> MODULES <pkg-config module>... DEBIAN <package>...)
# wraps the modules as orvel::<name>, using the plain variables: some Debian .pc files name include
# folders that do not exist, which IMPORTED_TARGET refuses.
function(orvel_pkg name)
  cmake_parse_arguments(ARG "" "" "MODULES;DEBIAN" ${ARGN})
  pkg_check_modules(_PKG_${name} QUIET ${ARG_MODULES})
  list(JOIN ARG_MODULES " " _modules)
  list(JOIN ARG_DEBIAN " " _debian)
  set_package_properties(${name} PROPERTIES TYPE REQUIRED
    DESCRIPTION "pkg-config ${_modules}" PURPOSE "Debian package(s): ${_debian} (scripts/install-deps)")
  if(_PKG_${name}_FOUND)
    set_property(GLOBAL APPEND PROPERTY PACKAGES_FOUND ${name})
    add_library(orvel_pkg_${name} INTERFACE)
    set(_incs "")
    foreach(inc IN LISTS _PKG_${name}_INCLUDE_DIRS)
      if(EXISTS ${inc})
        list(APPEND _incs ${inc})
      endif()
    endforeach()
    target_include_directories(orvel_pkg_${name} SYSTEM INTERFACE ${_incs})
    target_link_libraries(orvel_pkg_${name} INTERFACE ${_PKG_${name}_LINK_LIBRARIES})
    target_compile_options(orvel_pkg_${name} INTERFACE ${_PKG_${name}_CFLAGS_OTHER})
    add_library(orvel::${name} ALIAS orvel_pkg_${name})
  else()
    set_property(GLOBAL APPEND PROPERTY PACKAGES_NOT_FOUND ${name})
  endif()
endfunction()

orvel_pkg(icu MODULES icu-uc icu-i18n DEBIAN libicu-dev)
orvel_pkg(sqlite MODULES sqlite3 DEBIAN libsqlite3-dev)
orvel_pkg(httplib MODULES cpp-httplib DEBIAN libcpp-httplib-dev)
orvel_pkg(curl MODULES libcurl DEBIAN libcurl4-openssl-dev)
orvel_pkg(archive MODULES libarchive DEBIAN libarchive-dev)
orvel_pkg(crypto MODULES libcrypto DEBIAN libssl-dev)
orvel_pkg(pcre2 MODULES libpcre2-8 DEBIAN libpcre2-dev)
orvel_pkg(pocketsphinx MODULES pocketsphinx sphinxbase DEBIAN libpocketsphinx-dev libsphinxbase-dev)
orvel_pkg(pulse MODULES libpulse DEBIAN libpulse-dev)
orvel_pkg(x11 MODULES x11 xtst xi xfixes xscrnsaver DEBIAN libx11-dev libxtst-dev libxi-dev libxfixes-dev libxss-dev)
orvel_pkg(atspi MODULES atspi-2 DEBIAN libatspi2.0-dev)
orvel_pkg(gio MODULES gio-2.0 DEBIAN libglib2.0-dev)
orvel_pkg(tesseract MODULES tesseract lept DEBIAN libtesseract-dev libleptonica-dev)
orvel_pkg(hunspell MODULES hunspell DEBIAN libhunspell-dev)
orvel_pkg(opencc MODULES opencc DEBIAN libopencc-dev)
orvel_pkg(sndfile MODULES sndfile DEBIAN libsndfile1-dev)
orvel_pkg(soxr MODULES soxr DEBIAN libsoxr-dev)

# The language detector has no pkg-config module: its library and header, looked for by name.
find_library(ORVEL_CLD2_LIBRARY cld2)
find_path(ORVEL_CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h)
set_package_properties(cld2 PROPERTIES TYPE REQUIRED
  DESCRIPTION "libcld2 and cld2/public/compact_lang_det.h" PURPOSE "Debian package(s): libcld2-dev (scripts/install-deps)")
if(ORVEL_CLD2_LIBRARY AND ORVEL_CLD2_INCLUDE_DIR)
  set_property(GLOBAL APPEND PROPERTY PACKAGES_FOUND cld2)
else()
  set_property(GLOBAL APPEND PROPERTY PACKAGES_NOT_FOUND cld2)
endif()

find_package(nlohmann_json 3.10 REQUIRED)

pkg_get_variable(ORVEL_POCKETSPHINX_MODELDIR pocketsphinx modeldir)

# The windows, and the tests that drive them, need Qt unless ORVEL_WITH_QT=OFF leaves them out.
if(ORVEL_WITH_QT)
  find_package(Qt6 COMPONENTS Core Gui Widgets QUIET)
  set_package_properties(Qt6 PROPERTIES TYPE REQUIRED PURPOSE "Debian package(s): qt6-base-dev (scripts/install-deps)")
endif()

# Every package found and missing, in the configure's output; a missing required one stops it here.
feature_summary(WHAT ALL FATAL_ON_MISSING_REQUIRED_PACKAGES
                DESCRIPTION "Packages of this build:")

# Without the tests the test programs stay defined but out of the build (orvel_mark_test_programs), and
# link an empty stand-in for the test entry.
if(NOT ORVEL_TESTS)
  add_library(orvel_test_main INTERFACE)
  return()
endif()
# Shared test entry: points HOME and the XDG folders at a scratch folder of the test program's own, so
# no test reaches the real user's data, settings or logs.
add_library(orvel_test_main STATIC ${PROJECT_SOURCE_DIR}/testsupport/test_main.cpp)
target_link_libraries(orvel_test_main PUBLIC GTest::gtest GTest::gmock Threads::Threads)
target_include_directories(orvel_test_main PUBLIC ${PROJECT_SOURCE_DIR})
# Every test program reads GoogleTest, GoogleMock and the same standard headers first: they are
# compiled once, here, and each test program reuses them (orvel_mark_test_programs). This target is
# compiled as the test programs are, which a shared precompiled header needs.
set_property(TARGET orvel_test_main PROPERTY ORVEL_TEST_PROGRAM ON)
# Qt asks for position-independent code and some libraries for -pthread, and a precompiled header
# serves only code compiled alike: every test program compiles so (orvel_mark_test_programs).
target_compile_options(orvel_test_main PRIVATE -fPIC -pthread)
target_precompile_headers(orvel_test_main PRIVATE
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <thread> <vector>)
