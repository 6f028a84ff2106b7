# One static library per module folder, and one test executable per module.
#
#   orvalis_module(<layer> <name> [DEPS targets...] [TEST_DEPS targets...])
#
# builds <layer>/src/<name>/*.cpp into the library `orvalis_<layer>_<name>` (an
# interface library when the folder has no .cpp yet) and, when
# <layer>/tests/<name>/ holds *_test.cpp files, the test executable
# `<layer>_<name>_tests`, registered with CTest.  Source files are globbed, so
# adding a file to a module needs no change here.
# Precompiled headers: the standard and fmt headers nearly every file
# includes, and GoogleTest for the tests, compiled once per tree and reused by
# every library and test executable (the headers still come in by text where
# a target's flags do not match). A macro given on the donor's command line
# must be given to every user of its header, so the donors define nothing
# but what fmt's target brings.
option(ORVALIS_PCH "Precompile the headers that most files include" ON)
option(ORVALIS_UNITY_TESTS "Compile the code that only tests run one translation unit per target" ON)
set(orvalis_pch_common <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <system_error> <utility> <vector> <fmt/format.h>)
# Flags of code that only tests run (test executables, their helpers, the
# test servers): line tables in place of full debug information, which costs
# more than the code itself to compile and is not needed for a failure's
# location, and in an optimised build -O1, which compiles a third faster than
# -O2 (the code under test is the libraries', built with the build type's
# flags). What the launcher ships keeps the build type's flags.
set(orvalis_test_flags "")
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  list(APPEND orvalis_test_flags -g1)
endif()
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  list(APPEND orvalis_test_flags -O1)
endif()
if(ORVALIS_PCH)
  set(pch_donor ${CMAKE_BINARY_DIR}/generated/pch_donor.cpp)
  if(NOT EXISTS ${pch_donor})
    file(WRITE ${pch_donor} "// The translation unit that carries the precompiled headers.\n")
  endif()
  add_library(orvalis_pch_lib OBJECT ${pch_donor})
  target_link_libraries(orvalis_pch_lib PRIVATE fmt::fmt)
  target_precompile_headers(orvalis_pch_lib PRIVATE ${orvalis_pch_common})
  if(ORVALIS_BUILD_TESTS)
    add_library(orvalis_pch_test OBJECT ${pch_donor})
    target_link_libraries(orvalis_pch_test PRIVATE fmt::fmt GTest::gtest GTest::gmock)
    target_precompile_headers(orvalis_pch_test PRIVATE ${orvalis_pch_common} <gtest/gtest.h> <gmock/gmock.h>)
    target_compile_options(orvalis_pch_test PRIVATE ${orvalis_test_flags})
  endif()
endif()

# Code that only tests run: the test precompiled header and the test flags.
# NO_GTEST: the target does not link GoogleTest and takes the library header.
function(orvalis_test_code target)
  cmake_parse_arguments(T "NO_GTEST" "" "" ${ARGN})
  if(T_NO_GTEST AND TARGET orvalis_pch_lib)
    target_precompile_headers(${target} REUSE_FROM orvalis_pch_lib)
  elseif(TARGET orvalis_pch_test)
    target_precompile_headers(${target} REUSE_FROM orvalis_pch_test)
  endif()
  target_compile_options(${target} PRIVATE ${orvalis_test_flags})
  # One translation unit per target: the test files of a module share their
  # fixtures and the same GoogleTest, fmt and standard templates, which are
  # then instantiated and compiled once instead of once per file.
  if(ORVALIS_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# Registers the GoogleTest cases of `exe` with CTest under LABELS (and an
# optional TIMEOUT). Every executable not labelled nosan (WebKit's and GTK's
# own processes) or keyring (it needs a Secret Service) is also labelled asan
# and runs under AddressSanitizer; those labelled tsan also run under
# ThreadSanitizer. The sanitizer trees build only these executables (targets
# asan_tests and tsan_tests).
#
# Labels and the environment are set from a file that CTest reads after the
# discovered tests: passed through PROPERTIES, their lists would be flattened
# to the first element.
function(orvalis_discover_tests exe)
  cmake_parse_arguments(D "" "TIMEOUT" "LABELS" ${ARGN})
  # Listing the cases takes a second, but a sanitized program started on a
  # machine busy with the rest of the build can take minutes: a short limit
  # would fail the build there.
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 600 TEST_LIST ${exe}_TESTS)
  orvalis_test_code(${exe})
  set(labels ${D_LABELS})
  if(NOT "nosan" IN_LIST labels AND NOT "keyring" IN_LIST labels)
    list(APPEND labels asan)
    set_property(GLOBAL APPEND PROPERTY ORVALIS_ASAN_TESTS ${exe})
  endif()
  if("tsan" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY ORVALIS_TSAN_TESTS ${exe})
  endif()
  set(extra "")
  if(D_TIMEOUT)
    set(extra " TIMEOUT ${D_TIMEOUT}")
  endif()
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake")
  file(WRITE "${props}"
       "if(${exe}_TESTS)\n"
       "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\"${extra} ENVIRONMENT \"${ORVALIS_TEST_ENVIRONMENT}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

function(orvalis_module layer name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  set(lib orvalis_${layer}_${name})
  string(REPLACE "-" "_" lib ${lib})
  set(src_root ${CMAKE_CURRENT_SOURCE_DIR}/src)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src_root}/${name}/*.cpp)
  if(sources)
    add_library(${lib} STATIC ${sources})
    if(ORVALIS_PCH)
      target_precompile_headers(${lib} REUSE_FROM orvalis_pch_lib)
    endif()
    target_include_directories(${lib} PUBLIC ${src_root} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} PUBLIC ${M_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${src_root} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()
  if(ORVALIS_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}/*_test.cpp)
    if(tests)
      set(exe ${layer}_${name}_tests)
      string(REPLACE "-" "_" exe ${exe})
      add_executable(${exe} ${tests})
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${exe} PRIVATE ${lib} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${exe} PRIVATE
        ORVALIS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVALIS_BINARY_DIR="${CMAKE_BINARY_DIR}")
      orvalis_discover_tests(${exe} LABELS ${layer} ${name} ${M_TEST_LABELS})
    endif()
  endif()
endfunction()
