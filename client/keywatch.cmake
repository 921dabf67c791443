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

# The main window's key watch: an in-process window (tests/shell/MainWindowRig.h)
# on a private display and session bus, under umockdev's preload, which its
# web processes inherit.
tuvk_test_wrapper(HARBROW_ISOLATE_KEYWATCH --tmp --shm --ipc --net --session-bus --empty-opt
                  RUNNER ${PROJECT_SOURCE_DIR}/testing/key/umockdev-run.sh)
tuvk_add_gtest(client_keywatch_push
  SOURCES tests/keywatch/test_keywatch.cpp tests/envcheck/DetectionRig.cpp
  LIBS harbrow_shell harbrow_keyplug_testing tuvk_test_desktop tuvk_test_support tuvk_test_http_server
  LABELS client
  WRAPPER ${HARBROW_ISOLATE_KEYWATCH})
target_include_directories(client_keywatch_push PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/keywatch ${CMAKE_CURRENT_SOURCE_DIR}/tests/envcheck ${HARBROW_SHELL_TEST_DIR})
target_compile_definitions(client_keywatch_push PRIVATE
  SKF_DOUBLE_PATH="$<TARGET_FILE:tuvk_skf_double>" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}"
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(client_keywatch_push tuvk_skf_double harbrow_webext)
