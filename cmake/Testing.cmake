enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# tuvk_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                [PROPERTIES <ctest properties...>] [WRAPPER <program>])
# Builds one GoogleTest program and registers each of its cases with ctest.
# A WRAPPER runs the program (listing and cases), e.g. in a private /tmp.
function(tuvk_add_gtest name)
  cmake_parse_arguments(T "" "WRAPPER" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_WRAPPER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_WRAPPER})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ${T_PROPERTIES})
endfunction()
