# The key state: the page's key question (row "vomu_cef_getvalidkey_ex" of the
# page object) and the main window's key watch with its pushes into the page.
# Included at the end of client/CMakeLists.txt, after envcheck.cmake.

# Keys plugged into umockdev's testbed and the test SKF library at once.
add_library(harbrow_keyplug_testing STATIC tests/keysvc/PluggedKeys.cpp)
target_link_libraries(harbrow_keyplug_testing PUBLIC harbrow_keysvc_testing PkgConfig::HARBROW_UMOCKDEV)

tuvk_add_gtest(client_keywatch_pagekey
  SOURCES tests/keywatch/test_pagekey.cpp
  LIBS harbrow_detection_rig harbrow_pagebridge harbrow_keyplug_testing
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
tuvk_test_wrapper(HARBROW_ISOLATE_KEYWATCH --tmp --shm --ipc --net --pid --session-bus --empty-opt
                  RUNNER ${PROJECT_SOURCE_DIR}/testing/key/umockdev-run.sh)
# harbrow_keywatch_test(<name> SOURCES ... LIBS ...): a test of the key state
# with the test SKF library, the bank list parts and the shell's test rigs.
function(harbrow_keywatch_test name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  tuvk_add_gtest(${name}
    SOURCES ${K_SOURCES}
    LIBS ${K_LIBS} harbrow_detection_rig harbrow_keyplug_testing tuvk_test_desktop tuvk_test_support
    LABELS client
    # Each case starts WebKit and waits out real key checks (2 s each): on
    # a machine under heavy load that takes minutes.
    PROPERTIES TIMEOUT 600 PROCESSORS ${HARBROW_WEB_PROCESS_CORES}
    WRAPPER ${HARBROW_ISOLATE_KEYWATCH})
  target_include_directories(${name} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/keywatch ${CMAKE_CURRENT_SOURCE_DIR}/tests/envcheck ${HARBROW_SHELL_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    SKF_DOUBLE_PATH="$<TARGET_FILE:tuvk_skf_double>" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}"
    HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(${name} tuvk_skf_double harbrow harbrow_webext)
endfunction()

harbrow_keywatch_test(client_keywatch_push
  SOURCES tests/keywatch/test_keywatch.cpp
  LIBS harbrow_shell tuvk_test_http_server)

# The real program closed during a slow key check.
harbrow_keywatch_test(client_keywatch_exit
  SOURCES tests/keywatch/test_keyexit.cpp
  LIBS harbrow_client_rig harbrow_shm PkgConfig::X11)
