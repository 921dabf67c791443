# The program harbrow, its web-process extension and the shell's tests.
# Included at the end of client/CMakeLists.txt.
find_package(PkgConfig REQUIRED)

# Shared-memory records: no dependency, linked by both process kinds.
add_library(harbrow_shm STATIC ${CMAKE_CURRENT_SOURCE_DIR}/custom/ShareMemory.cpp)
target_include_directories(harbrow_shm PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/custom)
set_target_properties(harbrow_shm PROPERTIES POSITION_INDEPENDENT_CODE ON)
find_package(Threads REQUIRED)
target_link_libraries(harbrow_shm PUBLIC Threads::Threads)

set(HARBROW_SHELL_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
set(HARBROW_ISOLATE ${HARBROW_SHELL_TEST_DIR}/isolate.sh)

# shell_test(<name> SOURCES ... LIBS ...): a test program that runs in its
# own mount and IPC namespace (private /tmp and /dev/shm) on a private
# session bus, because the lock file and the semaphore names are
# machine-wide.
function(harbrow_shell_test name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  tuvk_add_gtest(${name}
    SOURCES ${S_SOURCES} ${HARBROW_SHELL_TEST_DIR}/IsolatedMain.cpp
    LIBS ${S_LIBS}
    LABELS client)
  target_include_directories(${name} PRIVATE ${HARBROW_SHELL_TEST_DIR})
  target_compile_definitions(${name} PRIVATE HARBROW_ISOLATE="${HARBROW_ISOLATE}")
endfunction()

harbrow_shell_test(client_shell_sharememory
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_sharememory.cpp
  LIBS harbrow_shm)

if(NOT TARGET harbrow_base OR NOT TARGET ovisa)
  message(STATUS "harbrow: waiting for harbrow_base and ovisa")
  return()
endif()

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1 dbus-glib-1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# Builder files, style sheets and images compiled into the program.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(HARBROW_RES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/res)
set(HARBROW_RES_C ${CMAKE_CURRENT_BINARY_DIR}/harbrow_resources.c)
file(GLOB HARBROW_RES_FILES CONFIGURE_DEPENDS ${HARBROW_RES_DIR}/*.ui ${HARBROW_RES_DIR}/*.glade
     ${HARBROW_RES_DIR}/*.css ${HARBROW_RES_DIR}/*.png ${HARBROW_RES_DIR}/skin/gif/*)
add_custom_command(OUTPUT ${HARBROW_RES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${HARBROW_RES_DIR} --generate-source
          --target=${HARBROW_RES_C} ${HARBROW_RES_DIR}/harbrow.gresource.xml
  DEPENDS ${HARBROW_RES_DIR}/harbrow.gresource.xml ${HARBROW_RES_FILES})

add_library(harbrow_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/StartupArgs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DBusSignal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ContextWnd.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ContextWndLayout.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ContextWndExit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ContextWndDbus.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cef/BrowserEngine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cef/SimpleApp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cef/SimpleHandler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Diag/AboutWnd.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Diag/ExitPrompt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Diag/FileVerifyAndIntegrity.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Diag/LoadingWnd.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Diag/ScreenResolution.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Diag/UpdateWnd.cpp)
# The bundle registers itself from a constructor, which a static library
# would drop: every program that links the shell compiles it in.
target_sources(harbrow_shell INTERFACE ${HARBROW_RES_C})
target_include_directories(harbrow_shell PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/cef ${CMAKE_CURRENT_SOURCE_DIR}/Diag)
target_link_libraries(harbrow_shell PUBLIC
  harbrow_base harbrow_shm PkgConfig::WEBKIT PkgConfig::DBUS PkgConfig::X11)

# The program folder is this build folder: harbrow, webext/ and skin/.
add_executable(harbrow ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(harbrow PRIVATE harbrow_shell)
set_target_properties(harbrow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_custom_command(TARGET harbrow POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${HARBROW_RES_DIR}/skin
          ${CMAKE_CURRENT_BINARY_DIR}/skin)

add_library(harbrow_webext MODULE
  ${CMAKE_CURRENT_SOURCE_DIR}/extension/ZelqExtension.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cef/SimpleAppRenderer.cpp)
target_include_directories(harbrow_webext PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cef)
target_link_libraries(harbrow_webext PRIVATE PkgConfig::WEBKIT_EXT)
set_target_properties(harbrow_webext PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webext)
add_dependencies(harbrow harbrow_webext)

harbrow_shell_test(client_shell_startup
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_startup.cpp
  LIBS harbrow_shell)

harbrow_shell_test(client_shell_dialogs
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_dialogs.cpp ${HARBROW_SHELL_TEST_DIR}/XSession.cpp
  LIBS harbrow_shell)

harbrow_shell_test(client_shell_process
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_process.cpp ${HARBROW_SHELL_TEST_DIR}/ClientRig.cpp
          ${HARBROW_SHELL_TEST_DIR}/XSession.cpp
  LIBS harbrow_shm PkgConfig::X11)
target_compile_definitions(client_shell_process PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_shell_process harbrow harbrow_webext)

harbrow_shell_test(client_shell_handler
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_handler.cpp ${HARBROW_SHELL_TEST_DIR}/XSession.cpp
  LIBS harbrow_shell)
target_compile_definitions(client_shell_handler PRIVATE HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(client_shell_handler harbrow_webext)

harbrow_shell_test(client_shell_mainwnd
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_mainwnd.cpp ${HARBROW_SHELL_TEST_DIR}/XSession.cpp
  LIBS harbrow_shell)
target_compile_definitions(client_shell_mainwnd PRIVATE HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
