enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# Build the unit-test programs with the default target. The fuzz stage of CI
# turns this off: it runs only the fuzz targets, and the test programs stay
# buildable by name.
option(TUVK_UNIT_TESTS "Build the unit-test programs by default" ON)

# The test programs' own files are compiled without optimisation: they are
# most of the build's compile time, and the code under test, in the
# component libraries, keeps the build type's optimisation.
set(TUVK_TEST_PROGRAM_OPTIONS -O0)

# The test programs are linked with gold where gcc has it: linking the
# component libraries into each of some two hundred programs is a good part
# of a build, and gold takes a fraction of the default linker's time. The
# delivered programs and libraries keep the default linker.
set(TUVK_TEST_PROGRAM_LINK_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold TUVK_HAVE_GOLD)
  if(TUVK_HAVE_GOLD)
    set(TUVK_TEST_PROGRAM_LINK_OPTIONS -fuse-ld=gold)
  endif()
endif()

# The GoogleTest and GoogleMock headers are most of a test file's compile
# time; with gcc every test program reuses one precompiled copy. The carrier
# target sits in the top directory, so it gets the same compile options
# (sanitizers, char signedness) as every test. clang refuses a precompiled
# header made under other definitions, so it parses the headers as usual.
set(TUVK_GTEST_PCH OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Some test programs also compile C files (generated resources); they get a
  # trivial C header so the reuse covers both languages.
  add_executable(tuvk_gtest_pch ${CMAKE_CURRENT_LIST_DIR}/gtest_pch.cpp ${CMAKE_CURRENT_LIST_DIR}/gtest_pch_c.c)
  target_link_libraries(tuvk_gtest_pch PRIVATE GTest::gtest GTest::gmock)
  # GTK's compile flags bring -pthread (and so _REENTRANT) to the client's
  # tests; gcc uses a precompiled header only under the same definitions, so
  # the header and every test are compiled with it.
  target_compile_options(tuvk_gtest_pch PRIVATE -pthread ${TUVK_TEST_PROGRAM_OPTIONS})
  target_precompile_headers(tuvk_gtest_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
  set(TUVK_GTEST_PCH ON)
endif()

# Linked into every test program (its objects, so the listener it installs
# at start-up is never dropped): a failed SetUpTestSuite fails the run
# instead of showing as skipped (testing/support/SetUpFailureEndsTheRun.cpp).
add_library(tuvk_gtest_setup_guard OBJECT ${PROJECT_SOURCE_DIR}/testing/support/SetUpFailureEndsTheRun.cpp)
target_link_libraries(tuvk_gtest_setup_guard PRIVATE GTest::gtest)

# tuvk_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                [PROPERTIES <ctest properties...>] [WRAPPER <program>] [NO_PCH])
# Builds one GoogleTest program and registers each of its cases with ctest.
# A WRAPPER runs the program's cases, e.g. in a private /tmp; listing the
# cases at build time runs the program alone (cmake/list-cases-unwrapped.sh).
# NO_PCH: the program's libraries bring code-generation options of their own
# (Qt's -fPIC on an executable), under which gcc cannot use the shared copy.
function(tuvk_add_gtest name)
  cmake_parse_arguments(T "NO_PCH" "WRAPPER" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(TUVK_UNIT_TESTS)
    add_executable(${name} ${T_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} tuvk_gtest_setup_guard GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${TUVK_TEST_PROGRAM_OPTIONS})
  target_link_options(${name} PRIVATE ${TUVK_TEST_PROGRAM_LINK_OPTIONS})
  if(TUVK_GTEST_PCH AND NOT T_NO_PCH)
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM tuvk_gtest_pch)
  endif()
  if(T_WRAPPER)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/list-cases-unwrapped.sh;${T_WRAPPER}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ${T_PROPERTIES})
endfunction()
