# Where an installed system keeps each deliverable. The programs find one
# another only at these fixed places (the key libraries start the pop-ups
# from the key folder, the key tool runs the client's start script), so the
# destinations are absolute and `cmake --install` honours DESTDIR alone.
#
#   key folder      /opt/apps/tuvk-marovia-native: libtuvkskf, libtuvkp11,
#                   both pop-up programs with lang/, the key tool; its
#                   settings file "config" belongs to the key tool
#   client folder   /opt/apps/harbrowmrv/files: bin/ is the program folder
#                   (harbrow, webext/, harbrowmrv.sh, install.sh and, written
#                   at run time, config.ini and the bank list); lib/ holds
#                   the client's own shared libraries, found through the
#                   programs' run path
#
# Install components: "client" (package harbrowmrv) and "keymiddleware"
# (package tuvk-marovia-native).
set(TUVK_KEY_INSTALL_DIR /opt/apps/tuvk-marovia-native)
set(HARBROW_INSTALL_DIR /opt/apps/harbrowmrv/files)
set(HARBROW_INSTALL_BIN_DIR ${HARBROW_INSTALL_DIR}/bin)
set(HARBROW_INSTALL_LIB_DIR ${HARBROW_INSTALL_DIR}/lib)
set(TUVK_DESKTOP_ENTRY_DIR /usr/share/applications)
set(TUVK_AUTOSTART_DIR /etc/xdg/autostart)

# The same places for C and C++ code: InstallPaths.h (target
# tuvk_install_paths), the one header that names them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallPaths.h.in
  ${PROJECT_BINARY_DIR}/generated/install/InstallPaths.h @ONLY)
add_library(tuvk_install_paths INTERFACE)
target_include_directories(tuvk_install_paths INTERFACE ${PROJECT_BINARY_DIR}/generated/install)

# A shared library of the client's lib/ folder.
function(harbrow_install_library target)
  install(TARGETS ${target} LIBRARY DESTINATION ${HARBROW_INSTALL_LIB_DIR} COMPONENT client)
endfunction()
