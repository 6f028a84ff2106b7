# One static library per module folder, and one test executable per module.
#
#   orvalis_module(<layer> <name> [DEPS targets...] [TEST_DEPS targets...])
#
# builds <layer>/src/<name>/*.cpp into the library `orvalis_<layer>_<name>` (an
# interface library when the folder has no .cpp yet) and, when
# <layer>/tests/<name>/ holds *_test.cpp files, the test executable
# `<layer>_<name>_tests`, registered with CTest.  Source files are globbed, so
# adding a file to a module needs no change here.
function(orvalis_module layer name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  set(lib orvalis_${layer}_${name})
  string(REPLACE "-" "_" lib ${lib})
  set(src_root ${CMAKE_CURRENT_SOURCE_DIR}/src)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src_root}/${name}/*.cpp)
  if(sources)
    add_library(${lib} STATIC ${sources})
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
      # Labels and the environment are set from a file that CTest reads after
      # the discovered tests: passed through PROPERTIES, their lists would be
      # flattened to the first element.
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_LIST ${exe}_TESTS)
      set(props "${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake")
      file(WRITE "${props}"
           "if(${exe}_TESTS)\n"
           "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${layer};${name};${M_TEST_LABELS}\" ENVIRONMENT \"LANG=C;LC_ALL=C\")\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
      if("tsan" IN_LIST M_TEST_LABELS)
        set_property(GLOBAL APPEND PROPERTY ORVALIS_TSAN_TESTS ${exe})
      endif()
    endif()
  endif()
endfunction()
