enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# tuvk_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                [PROPERTIES <ctest properties...>])
# Builds one GoogleTest program and registers each of its cases with ctest.
function(tuvk_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ${T_PROPERTIES})
endfunction()
