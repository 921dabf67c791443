# The program harbrow, its web-process extension and the shell's tests.
# Included at the end of client/CMakeLists.txt, after the libraries.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1 dbus-glib-1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# The page object's handler, its function list and its scope: no GTK and no
# WebKit, linked by the web-process extension, the shell and their tests.
add_library(harbrow_pagebridge STATIC
  cef/CefV8HandlerEx.cpp
  cef/CefV8HandlerExport.cpp
  cef/CefV8HandlerKetrina.cpp
  cef/CefV8HandlerKey.cpp
  cef/CefV8HandlerLocalFile.cpp
  cef/CefV8HandlerCookie.cpp
  cef/CookieText.cpp
  cef/KetrinaLibrary.cpp
  cef/OsVersion.cpp
  cef/ZelqFunctions.cpp
  extension/PageScope.cpp)
target_include_directories(harbrow_pagebridge PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/cef ${CMAKE_CURRENT_SOURCE_DIR}/extension)
target_link_libraries(harbrow_pagebridge PUBLIC harbrow_core harbrow_shm PkgConfig::GLIB)
# libketrina is opened by name at run time (KetrinaLibrary); linking it puts
# its folder on the run path of every program and module that links the
# page bridge.
target_link_libraries(harbrow_pagebridge PUBLIC zipfiles ketrina ${CMAKE_DL_LIBS})

# Builder files, style sheets and images compiled into the program; the
# list follows res/harbrow.gresource.xml.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(HARBROW_RES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/res)
set(HARBROW_RES_C ${CMAKE_CURRENT_BINARY_DIR}/harbrow_resources.c)
set(HARBROW_RES_FILES
  MainWnd.ui MainWnd1.5.ui mainwnd.css mainwnd1.5.css harbrow.png
  AboutWnd.glade AboutWnd1.5.glade aboutwnd.css aboutwnd1.5.css
  ExitPrompt.ui ExitPrompt1.5.ui exitprompt.css exitprompt1.5.css
  skin/gif/key.gif
  CheckUpdateWnd.glade CheckUpdateWnd1.5.glade checkupdatewnd.css checkupdatewnd1.5.css
  downloadWnd.glade downloadWnd1.5.glade skin/gif/gif_login.gif
  loading.ui loading1.5.ui style.css style1.5.css skin/gif/gif_login2.gif
  skin/list/list_TreeStateError.png skin/list/list_TreeStateWaring.png skin/list/list_TreeStateOK.png
  skin/label/label_list_icon_a.png skin/label/label_list_icon_b.png)
list(TRANSFORM HARBROW_RES_FILES PREPEND ${HARBROW_RES_DIR}/)
add_custom_command(OUTPUT ${HARBROW_RES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${HARBROW_RES_DIR} --generate-source
          --target=${HARBROW_RES_C} ${HARBROW_RES_DIR}/harbrow.gresource.xml
  DEPENDS ${HARBROW_RES_DIR}/harbrow.gresource.xml ${HARBROW_RES_FILES})

add_library(harbrow_shell STATIC
  StartupArgs.cpp
  SingleInstance.cpp
  StartInstance.cpp
  LaterStartText.cpp
  SessionBusOf.cpp
  ContextWnd.cpp
  ContextWndLayout.cpp
  ContextWndExit.cpp
  ExitSignals.cpp
  ModalDialogs.cpp
  KeptFileChoosers.cpp
  PathBarButtons.cpp
  ContextWndRestart.cpp
  ContextWndFocusWatch.cpp
  WatchLink.cpp
  ContextWndMouseWatch.cpp
  RestartChild.cpp
  ContextWndDbus.cpp
  ContextWndResource.cpp
  ContextWndPageMembers.cpp
  ContextWndPageDialogs.cpp
  ContextWndKey.cpp
  KeyWatch.cpp
  ContextWndComponentCheck.cpp
  PageSenderCheck.cpp
  cef/CefCookieMgr.cpp
  cef/CookieVisitor.cpp
  cef/SimpleHandlerCookieMap.cpp
  cef/BrowserEngine.cpp
  cef/BrowserPageScope.cpp
  cef/SimpleApp.cpp
  cef/SimpleHandler.cpp
  cef/SimpleHandlerDownload.cpp
  cef/SimpleHandlerDevTools.cpp
  cef/SimpleHandlerLoad.cpp
  cef/LoadErrorText.cpp
  cef/DownloadDialog.cpp
  cef/PageFileInput.cpp
  Diag/AboutWnd.cpp
  Diag/ExitPrompt.cpp
  Diag/LoadingWnd.cpp
  Diag/LoadingWndPass.cpp
  Diag/DiagList.cpp
  Diag/ScreenResolution.cpp
  Diag/UpdateWnd.cpp
  Diag/UpdateAnswer.cpp
  Diag/UpdateProgressWnd.cpp
  Diag/UpdatePackage.cpp
  Diag/UpdateResources.cpp
  Diag/UpdateTargets.cpp
  Diag/CheckUpdateWnd.cpp)
# The bundle registers itself from a constructor, which a static library
# would drop: it is compiled once and its object linked into every program
# that links the shell.
add_library(harbrow_resources OBJECT ${HARBROW_RES_C})
target_link_libraries(harbrow_resources PRIVATE PkgConfig::GTK3)
target_sources(harbrow_shell INTERFACE $<TARGET_OBJECTS:harbrow_resources>)
target_include_directories(harbrow_shell PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/cef ${CMAKE_CURRENT_SOURCE_DIR}/Diag)
# Page signals are taken only from processes running WebKit's web-process
# program (our renderers).
pkg_get_variable(WEBKIT_LIBDIR webkit2gtk-4.1 libdir)
target_compile_definitions(harbrow_shell PRIVATE
  WEBKIT_WEB_PROCESS_PROGRAM="${WEBKIT_LIBDIR}/webkit2gtk-4.1/WebKitWebProcess")
if(HARBROW_TEST_HOOKS)
  target_compile_definitions(harbrow_shell PRIVATE HARBROW_TEST_HOOKS)
endif()
target_link_libraries(harbrow_shell PUBLIC
  harbrow_base harbrow_shm harbrow_pagebridge PkgConfig::WEBKIT PkgConfig::DBUS PkgConfig::X11 tuvk_per_user_name)

target_link_libraries(harbrow_shell PUBLIC harbrow_db)
target_link_libraries(harbrow_shell PUBLIC harbrow_update)
target_link_libraries(harbrow_shell PUBLIC PkgConfig::XTST)

# The program folder is this build folder: harbrow, webext/ and skin/.
add_executable(harbrow main.cpp)
target_link_libraries(harbrow PRIVATE harbrow_shell)
set_target_properties(harbrow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_custom_command(TARGET harbrow POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${HARBROW_RES_DIR}/skin
          ${CMAKE_CURRENT_BINARY_DIR}/skin)
# The package installer that the update starts, beside harbrow.
add_custom_command(TARGET harbrow POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/install.sh
          ${CMAKE_CURRENT_BINARY_DIR}/install.sh)

# The web-process extension: the GTK-free core and the shared-memory
# records, no windows.
add_library(harbrow_webext MODULE
  extension/ZelqExtension.cpp
  extension/PageObject.cpp
  extension/ConsoleLog.cpp
  extension/ConsoleLogHook.cpp
  cef/SimpleAppRenderer.cpp)
target_include_directories(harbrow_webext PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cef)
target_link_libraries(harbrow_webext PRIVATE harbrow_pagebridge PkgConfig::WEBKIT_EXT)
set_target_properties(harbrow_webext PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webext)
add_dependencies(harbrow harbrow_webext)

# The bank list's address (a build setting; the default is the test value
# that the installed-system test serves in its private network), written
# under the client's file key into the installed "client_ec.cfg". A user's
# first start links it into the user's program folder.
set(HARBROW_BANKLIST_URL "http://127.0.0.1:48022/files/ebankconf05.xml" CACHE STRING
    "Address (https or http) from which the client fetches the bank list")
if(NOT HARBROW_BANKLIST_URL MATCHES "^https?://[^ \"\\]+/[^/ ]+$")
  message(FATAL_ERROR "HARBROW_BANKLIST_URL must be an https or http address of the bank list file, "
                      "not \"${HARBROW_BANKLIST_URL}\"")
endif()
add_executable(harbrow_write_client_file tools/write_client_file.cpp)
target_link_libraries(harbrow_write_client_file PRIVATE harbrow_core)
set(HARBROW_CLIENT_EC ${CMAKE_CURRENT_BINARY_DIR}/installed/client_ec.cfg)
add_custom_command(OUTPUT ${HARBROW_CLIENT_EC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/installed
  COMMAND harbrow_write_client_file ${HARBROW_CLIENT_EC} "${HARBROW_BANKLIST_URL}"
  DEPENDS harbrow_write_client_file
  COMMENT "client_ec.cfg for ${HARBROW_BANKLIST_URL}"
  VERBATIM)
add_custom_target(harbrow_client_ec ALL DEPENDS ${HARBROW_CLIENT_EC})
add_dependencies(harbrow harbrow_client_ec)

# Installed: harbrow, webext/, the start script and install.sh in the
# program folder, the client's own libraries in ../lib, found through the
# run path (never the system's library path).
set_target_properties(harbrow PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
set_target_properties(harbrow_webext PROPERTIES INSTALL_RPATH "$ORIGIN/../../lib")
install(TARGETS harbrow RUNTIME DESTINATION ${HARBROW_INSTALL_BIN_DIR} COMPONENT client)
install(TARGETS harbrow_webext LIBRARY DESTINATION ${HARBROW_INSTALL_BIN_DIR}/webext COMPONENT client)
install(PROGRAMS harbrowmrv.sh install.sh DESTINATION ${HARBROW_INSTALL_BIN_DIR} COMPONENT client)
install(FILES ${HARBROW_CLIENT_EC} DESTINATION ${HARBROW_INSTALL_BIN_DIR} COMPONENT client)
install(FILES res/harbrow.png DESTINATION ${HARBROW_INSTALL_DIR}/icons RENAME harbrowmrv.png COMPONENT client)
install(FILES harbrowmrv.desktop DESTINATION ${TUVK_DESKTOP_ENTRY_DIR} COMPONENT client)

set(HARBROW_SHELL_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
# The entry of the shell's test programs, compiled once; a test whose sites
# go by host names (HOSTS) compiles its own copy naming them.
add_library(harbrow_isolated_main OBJECT ${HARBROW_SHELL_TEST_DIR}/IsolatedMain.cpp)
target_link_libraries(harbrow_isolated_main PRIVATE GTest::gtest)
target_compile_definitions(harbrow_isolated_main PRIVATE TUVK_ISOLATE="${TUVK_ISOLATE}")

# The real harbrow in a throw-away program folder (tests/shell/ClientRig.h).
add_library(harbrow_client_rig STATIC ${HARBROW_SHELL_TEST_DIR}/ClientRig.cpp)
target_include_directories(harbrow_client_rig PUBLIC ${HARBROW_SHELL_TEST_DIR})
target_link_libraries(harbrow_client_rig PUBLIC tuvk_test_desktop tuvk_test_support)
# The project's own libraries that harbrow and its extension find through
# their run path in the build folder, which an ordinary user may not reach
# (a checkout in a root-only folder): ClientRig::RunAs copies them.
target_compile_definitions(harbrow_client_rig PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}"
  HARBROW_RIG_LIBRARIES="$<TARGET_FILE:fetcha>:$<TARGET_FILE:ovisa>:$<TARGET_FILE:ketrina>")

# harbrow_shell_test(<name> SOURCES ... LIBS ... [HOSTS <names>] [PROCESSORS <n>]):
# a test program that runs in private mount, IPC and network namespaces
# (fresh /tmp and /dev/shm) on a private session bus, with no installed
# client in sight, because the lock file and the semaphore names are
# machine-wide. HOSTS: the host names its sites go by, all on the loopback.
# PROCESSORS: the cores one of its cases keeps busy (CPU seconds over wall
# seconds, measured, rounded up), so that ctest -j never starts more of them
# than the machine carries: a web process starved of the CPU misses WebKit's
# fixed time limits. ctest runs a case that asks for more than -j alone.
# A case that runs a page in a web process keeps 1.2 to 1.6 cores busy
# (CPU seconds over wall seconds, measured per program on an idle machine):
# the programs below that do so ask for two.
set(HARBROW_WEB_PROCESS_CORES 2)
function(harbrow_shell_test name)
  cmake_parse_arguments(S "" "HOSTS;PROCESSORS" "SOURCES;LIBS" ${ARGN})
  set(properties)
  if(S_PROCESSORS)
    set(properties PROPERTIES PROCESSORS ${S_PROCESSORS})
  endif()
  if(S_HOSTS)
    set(entry_source ${HARBROW_SHELL_TEST_DIR}/IsolatedMain.cpp)
    set(entry_object)
  else()
    set(entry_source)
    set(entry_object harbrow_isolated_main)
  endif()
  tuvk_add_gtest(${name}
    SOURCES ${S_SOURCES} ${entry_source}
    LIBS ${S_LIBS} ${entry_object} tuvk_test_desktop tuvk_test_support
    LABELS client ${properties})
  target_include_directories(${name} PRIVATE ${HARBROW_SHELL_TEST_DIR})
  if(S_HOSTS)
    target_compile_definitions(${name} PRIVATE
      TUVK_ISOLATE="${TUVK_ISOLATE}" HARBROW_TEST_HOSTS="${S_HOSTS}")
  endif()
endfunction()

harbrow_shell_test(client_shell_sharememory
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_sharememory.cpp
  LIBS harbrow_shm)

harbrow_shell_test(client_shell_startup
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_startup.cpp
  LIBS harbrow_shell)

# Built with ThreadSanitizer: SingleInstance.cpp compiled into the program
# itself, so that the list's accesses are instrumented, with its test hook
# (the test holds both threads between reading the list's state and the claim).
tuvk_add_gtest(client_shell_lockrelease
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_lockrelease.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SingleInstance.cpp
  LIBS tuvk_per_user_name tuvk_test_support
  LABELS client
  NO_PCH)
target_include_directories(client_shell_lockrelease PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/custom)
target_compile_definitions(client_shell_lockrelease PRIVATE HARBROW_FILE_KEY="${HARBROW_FILE_KEY}" HARBROW_TEST_HOOKS)
target_compile_options(client_shell_lockrelease PRIVATE -fsanitize=thread)
target_link_options(client_shell_lockrelease PRIVATE -fsanitize=thread)

# The restart's child on its own: the old process ending at each moment of
# the child's wait (a pause of the plan's widens the one between arming the
# death signal and the wait).
tuvk_add_gtest(client_shell_restartchild
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_restartchild.cpp ${CMAKE_CURRENT_SOURCE_DIR}/RestartChild.cpp
  LIBS tuvk_program_start tuvk_test_support
  LABELS client)
target_include_directories(client_shell_restartchild PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

harbrow_shell_test(client_shell_dialogs
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_dialogs.cpp
  LIBS harbrow_shell)

# harbrow_slow_folder_stats(<target>): the program's own stat calls stand in
# for the C library's, so that it can slow the look-ups of chosen folders
# (tests/shell/SlowFolderStat.h).
function(harbrow_slow_folder_stats target)
  target_sources(${target} PRIVATE ${HARBROW_SHELL_TEST_DIR}/SlowFolderStat.cpp)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE
    "LINKER:--export-dynamic-symbol=statx,--export-dynamic-symbol=stat,--export-dynamic-symbol=lstat")
endfunction()

# The path bar buttons held while their look-ups may run, on GTK alone (no
# engine): real choosers on a private X display, the home folder's look-ups
# slowed where a case needs it.
harbrow_shell_test(client_shell_pathbarbuttons
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_pathbarbuttons.cpp ${CMAKE_CURRENT_SOURCE_DIR}/PathBarButtons.cpp
  LIBS PkgConfig::GTK3)
target_include_directories(client_shell_pathbarbuttons PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
harbrow_slow_folder_stats(client_shell_pathbarbuttons)

harbrow_shell_test(client_shell_process
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_process.cpp
  LIBS harbrow_client_rig harbrow_shm PkgConfig::X11 PkgConfig::DBUS tuvk_per_user_name tuvk_test_http_server
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_shell_process PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}"
  HARBROW_ATSPI_TOOL="${PROJECT_SOURCE_DIR}/testing/desktop/atspi.py")
# The later start's bounds (StartInstance.h).
target_include_directories(client_shell_process PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(client_shell_process harbrow harbrow_webext)

harbrow_shell_test(client_shell_umask
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_umask.cpp
  LIBS harbrow_client_rig PkgConfig::X11
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_shell_umask PRIVATE HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(client_shell_umask harbrow harbrow_webext)

harbrow_shell_test(client_shell_handler
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_handler.cpp
  LIBS harbrow_shell)
target_compile_definitions(client_shell_handler PRIVATE HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(client_shell_handler harbrow_webext)

harbrow_shell_test(client_shell_mainwnd
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_mainwnd.cpp
  LIBS harbrow_shell
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_shell_mainwnd PRIVATE HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")

harbrow_shell_test(client_pagebridge_handler
  SOURCES ${HARBROW_SHELL_TEST_DIR}/pagebridge_handler.cpp
  LIBS harbrow_pagebridge)

harbrow_shell_test(client_pagebridge_pages
  SOURCES ${HARBROW_SHELL_TEST_DIR}/pagebridge_pages.cpp
  LIBS harbrow_shell tuvk_test_http_server
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_pagebridge_pages PRIVATE HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(client_pagebridge_pages harbrow_webext)

harbrow_shell_test(client_shell_resources
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_resources.cpp
  LIBS harbrow_shell)

# The page's local files, encryption functions and log export.
add_library(harbrow_test_ketrina_decoy SHARED ${HARBROW_SHELL_TEST_DIR}/ketrina_decoy.c)
harbrow_shell_test(client_pagebridge_localfiles
  SOURCES ${HARBROW_SHELL_TEST_DIR}/pagebridge_localfiles.cpp
  LIBS harbrow_pagebridge)
target_compile_definitions(client_pagebridge_localfiles PRIVATE HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")

harbrow_shell_test(client_pagebridge_ketrina
  SOURCES ${HARBROW_SHELL_TEST_DIR}/pagebridge_ketrina.cpp
  LIBS harbrow_pagebridge)
target_compile_definitions(client_pagebridge_ketrina PRIVATE
  KETRINA_TEST_KEY="${PROJECT_SOURCE_DIR}/platform/ketrina/tests/fixtures/stand_in_key.pem"
  KETRINA_DECOY_LIBRARY="$<TARGET_FILE:harbrow_test_ketrina_decoy>")
add_dependencies(client_pagebridge_ketrina harbrow_test_ketrina_decoy)

# The same functions in a program whose run path does not reach libketrina,
# as the client runs from a package built without the maker's library.
harbrow_shell_test(client_pagebridge_no_ketrina
  SOURCES ${HARBROW_SHELL_TEST_DIR}/pagebridge_no_ketrina.cpp
  LIBS harbrow_pagebridge)
set_target_properties(client_pagebridge_no_ketrina PROPERTIES SKIP_BUILD_RPATH ON)
target_link_options(client_pagebridge_no_ketrina PRIVATE
  "LINKER:-rpath,$<TARGET_FILE_DIR:ovisa>:$<TARGET_FILE_DIR:fetcha>")

harbrow_shell_test(client_pagebridge_export
  SOURCES ${HARBROW_SHELL_TEST_DIR}/pagebridge_export.cpp
  LIBS harbrow_pagebridge)

foreach(receiver_test receiver_pages receiver_dispatch receiver_cookies)
  set(hosts)
  if(receiver_test STREQUAL "receiver_cookies")
    # Cookie domains need sites by name: a bank, its subdomain and another bank.
    set(hosts "bank.test,www.bank.test,otherbank.test")
  endif()
  harbrow_shell_test(client_${receiver_test}
    SOURCES ${HARBROW_SHELL_TEST_DIR}/${receiver_test}.cpp
    LIBS harbrow_shell tuvk_test_http_server
    HOSTS ${hosts}
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
  target_compile_definitions(client_${receiver_test} PRIVATE
    HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
  add_dependencies(client_${receiver_test} harbrow_webext)
endforeach()
# The print dialog's chooser with the home and desktop folders' look-ups
# slowed.
harbrow_slow_folder_stats(client_receiver_dispatch)

# The page object's cost on page loads (bench/, not run by CI).
if(TUVK_BENCH)
  add_executable(harbrow_bench_pages ${PROJECT_SOURCE_DIR}/bench/bench_pageobject.cpp)
  target_link_libraries(harbrow_bench_pages PRIVATE
    harbrow_shell tuvk_test_desktop tuvk_test_http_server tuvk_test_support)
  target_compile_definitions(harbrow_bench_pages PRIVATE HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(harbrow_bench_pages harbrow_webext)
  add_executable(harbrow_bench_gate ${PROJECT_SOURCE_DIR}/bench/bench_gate.cpp)
  target_link_libraries(harbrow_bench_gate PRIVATE harbrow_shell tuvk_test_desktop tuvk_test_support)
endif()
harbrow_shell_test(client_shell_ssltype
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_ssltype.cpp
  LIBS harbrow_client_rig harbrow_db harbrow_shm PkgConfig::X11
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_shell_ssltype PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_shell_ssltype harbrow harbrow_webext)

harbrow_shell_test(client_shell_resourcecheck
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_resourcecheck.cpp
  LIBS harbrow_client_rig harbrow_shm PkgConfig::X11
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_shell_resourcecheck PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_shell_resourcecheck harbrow harbrow_webext)
# In-process tests of the handler's downloads, DevTools and keys, the
# certificate-error retry, and of the console log, on BrowserRig (a program folder with the built extension).
foreach(test_name shell_downloads shell_devtools shell_consolelog shell_certretry)
  # DevTools run the inspector's page in a web process of its own beside the
  # page's (25 CPU seconds in 23 s); the certificate retry mostly waits.
  set(processors ${HARBROW_WEB_PROCESS_CORES})
  if(test_name STREQUAL "shell_certretry")
    set(processors 1)
  endif()
  harbrow_shell_test(client_${test_name}
    SOURCES ${HARBROW_SHELL_TEST_DIR}/${test_name}.cpp ${HARBROW_SHELL_TEST_DIR}/BrowserRig.cpp
    LIBS harbrow_shell tuvk_test_http_server
    PROCESSORS ${processors})
  target_compile_definitions(client_${test_name} PRIVATE HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(client_${test_name} harbrow_webext)
endforeach()
target_sources(client_shell_consolelog PRIVATE extension/ConsoleLog.cpp)
target_include_directories(client_shell_consolelog PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/extension)

harbrow_shell_test(client_shell_update
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_update.cpp
  LIBS harbrow_shell tuvk_test_http_server)
target_compile_definitions(client_shell_update PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_shell_update harbrow)

# The handler's load-error texts and the cookie URL parser; no engine.
harbrow_shell_test(client_shell_loadtext
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_loadtext.cpp
  LIBS harbrow_shell)

# The loading and diagnosis window with the real detection engine and the
# detection tests' stand-in programs.
foreach(test_name loadwnd_gate loadwnd_list)
  harbrow_shell_test(client_${test_name}
    SOURCES ${HARBROW_SHELL_TEST_DIR}/${test_name}.cpp
    LIBS harbrow_detection_rig harbrow_shell tuvk_test_http_server)
endforeach()
harbrow_shell_test(client_loadwnd_mainwnd
  SOURCES ${HARBROW_SHELL_TEST_DIR}/loadwnd_mainwnd.cpp
  LIBS harbrow_detection_rig harbrow_shell tuvk_test_http_server
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_loadwnd_mainwnd PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_loadwnd_mainwnd harbrow_webext)

# The package and resource updates that follow a check.
foreach(test_name shell_update_package shell_update_resources)
  harbrow_shell_test(client_${test_name}
    SOURCES ${HARBROW_SHELL_TEST_DIR}/${test_name}.cpp
    LIBS harbrow_shell tuvk_test_http_server)
  target_compile_definitions(client_${test_name} PRIVATE
    HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
  add_dependencies(client_${test_name} harbrow)
endforeach()

# The real harbrow's restart, tray and exits, and its focus and mouse
# watches, on ClientRig.
foreach(test_name shell_restart shell_tray shell_watch)
  # The tray's cases mostly wait for dialogs.
  set(processors ${HARBROW_WEB_PROCESS_CORES})
  if(test_name STREQUAL "shell_tray")
    set(processors 1)
  endif()
  harbrow_shell_test(client_${test_name}
    SOURCES ${HARBROW_SHELL_TEST_DIR}/${test_name}.cpp
    LIBS harbrow_client_rig harbrow_shm PkgConfig::X11
    PROCESSORS ${processors})
  target_compile_definitions(client_${test_name} PRIVATE
    HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
  add_dependencies(client_${test_name} harbrow harbrow_webext)
endforeach()
target_link_libraries(client_shell_tray PRIVATE tuvk_test_http_server)
# The tray menu's labels, read in-process from the menu.
harbrow_shell_test(client_shell_traymenu
  SOURCES ${HARBROW_SHELL_TEST_DIR}/shell_traymenu.cpp
  LIBS harbrow_shell
  PROCESSORS ${HARBROW_WEB_PROCESS_CORES})
target_compile_definitions(client_shell_traymenu PRIVATE
  HARBROW_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}" HARBROW_TEST_FILE_KEY="${HARBROW_FILE_KEY}")
add_dependencies(client_shell_traymenu harbrow_webext)
target_link_libraries(client_shell_restart PRIVATE harbrow_shell)
