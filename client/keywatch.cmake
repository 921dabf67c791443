# The key state: the page's key question (row "vomu_cef_getvalidkey_ex" of the
# page object) and the main window's key watch with its pushes into the page.
# Included at the end of client/CMakeLists.txt, after envcheck.cmake.

# Keys plugged into umockdev's testbed and the test SKF library at once.
add_library(harbrow_keyplug_testing STATIC tests/keysvc/PluggedKeys.cpp)
target_link_libraries(harbrow_keyplug_testing PUBLIC harbrow_keysvc_testing PkgConfig::HARBROW_UMOCKDEV)

tuvk_add_gtest(client_keywatch_pagekey
  SOURCES tests/keywatch/test_pagekey.cpp tests/envcheck/DetectionRig.cpp
  LIBS harbrow_pagebridge harbrow_keyplug_testing
  LABELS client
  WRAPPER ${HARBROW_ISOLATE_UMOCKDEV})
target_include_directories(client_keywatch_pagekey PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/keywatch ${CMAKE_CURRENT_SOURCE_DIR}/tests/envcheck)
target_compile_definitions(client_keywatch_pagekey PRIVATE
  SKF_DOUBLE_PATH="$<TARGET_FILE:tuvk_skf_double>" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_keywatch_pagekey tuvk_skf_double)

