# The browser process shows its modal dialogs one way (client/ModalDialogs.h),
# so that a signal's quit can answer every one of them: no source of the
# client outside that unit runs a dialog's own loop (gtk_dialog_run, and
# gtk_native_dialog_run for a native file chooser), and
# none but the engine's message loop (client/cef/BrowserEngine.cpp) runs a
# main loop of its own (gtk_main, g_main_loop_run). Tests are left out.
#   cmake -DSOURCE_DIR=<tree> -P ModalDialogRunnerCheck.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR SOURCE_DIR STREQUAL "")
  message(FATAL_ERROR "SOURCE_DIR not given")
endif()
file(REAL_PATH "${SOURCE_DIR}" source_dir)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${source_dir}
     ${source_dir}/client/*.cpp ${source_dir}/client/*.cc ${source_dir}/client/*.c ${source_dir}/client/*.h)
list(FILTER files EXCLUDE REGEX "^client/(.*/)?tests/")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources of the client found in ${source_dir}")
endif()

# Each rule: the one home (a regular expression of a path) and what only it
# may call.
set(homes "^client/ModalDialogs\\.(h|cpp)$" "^client/cef/BrowserEngine\\.cpp$")
set(patterns "gtk_(native_)?dialog_run[ \t]*\\(" "(gtk_main[ \t]*\\([ \t]*\\)|g_main_loop_run[ \t]*\\()")
set(found)
set(home_seen 0)
foreach(file IN LISTS files)
  file(STRINGS ${source_dir}/${file} lines ENCODING UTF-8)
  foreach(index RANGE 1)
    list(GET homes ${index} home)
    list(GET patterns ${index} pattern)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "${pattern}")
        continue()
      endif()
      if(file MATCHES "${home}")
        math(EXPR home_seen "${home_seen} + 1")
      else()
        list(APPEND found "${file}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(home_seen EQUAL 0)
  message(FATAL_ERROR "neither the dialogs' runner nor the message loop was found: the check reads the wrong files")
endif()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "a dialog's or a main loop outside its one home (a signal's quit could not end it):\n${text}")
endif()
message(STATUS "${count} sources of the client read: dialogs run through ModalDialogs only")
