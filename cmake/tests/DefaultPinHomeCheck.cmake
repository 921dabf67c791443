# The default user PIN has one home, the build setting TUVK_DEFAULT_USER_PIN
# (its default in keylib/src/Token_RUF/CMakeLists.txt): no other text file of
# the tree writes the PIN out, whatever its kind (sources, CMakeLists.txt,
# Qt .ui forms, scripts, desktop files). Every tracked file is read where the
# tree is a git checkout, every file under it otherwise (build folders and
# .git left out); binary files are skipped. Left out as well, where the PIN
# belongs: tests and the test rig, the key emulator (it plays the key, whose
# factory PIN this is) and the documentation (*.md).
#   cmake -DSOURCE_DIR=<tree> -DPIN=<the setting's value> -P DefaultPinHomeCheck.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR PIN)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REAL_PATH "${SOURCE_DIR}" source_dir)

set(home keylib/src/Token_RUF/CMakeLists.txt)
string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" pin_pattern "${PIN}")

# The files to read, relative to the tree.
set(files)
set(listed_by "git")
find_program(GIT_PROGRAM git)
set(top "")
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${source_dir} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
  else()
    set(top "")
  endif()
endif()
if(top STREQUAL source_dir)
  execute_process(COMMAND ${GIT_PROGRAM} -c core.quotepath=off -C ${source_dir} ls-files
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ls-files failed in ${source_dir}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" files "${listing}")
  list(FILTER files EXCLUDE REGEX "^$")
else()
  # Not a checkout (an unpacked source archive): every file, but build
  # folders (they hold the setting's value in their caches) and .git.
  set(listed_by "the folder")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${source_dir} ${source_dir}/*)
  file(GLOB_RECURSE caches LIST_DIRECTORIES false RELATIVE ${source_dir} ${source_dir}/*CMakeCache.txt)
  list(FILTER files EXCLUDE REGEX "(^|/)\\.git/")
  foreach(cache IN LISTS caches)
    get_filename_component(build_dir "${cache}" DIRECTORY)
    if(build_dir STREQUAL "")
      message(FATAL_ERROR "${source_dir} is a build folder, not a source tree")
    endif()
    string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" build_dir "${build_dir}")
    list(FILTER files EXCLUDE REGEX "^${build_dir}/")
  endforeach()
endif()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no files listed by ${listed_by} in ${source_dir}")
endif()

# The home's own default: found there exactly once when the build keeps it.
file(STRINGS ${source_dir}/${home} default_lines REGEX "^set\\(TUVK_DEFAULT_USER_PIN \"[^\"]*\" CACHE STRING ")
list(LENGTH default_lines default_count)
if(NOT default_count EQUAL 1)
  message(FATAL_ERROR "${home} sets the default of TUVK_DEFAULT_USER_PIN ${default_count} times, not once")
endif()
string(REGEX REPLACE "^set\\(TUVK_DEFAULT_USER_PIN \"([^\"]*)\".*" "\\1" default "${default_lines}")

set(copies)
set(read 0)
set(home_seen 0)
foreach(file IN LISTS files)
  if(file MATCHES "(^|/)(tests|testing)/" OR file MATCHES "^platform/keyemu/" OR file MATCHES "\\.md$")
    continue()
  endif()
  set(path ${source_dir}/${file})
  if(IS_SYMLINK ${path} OR NOT EXISTS ${path} OR IS_DIRECTORY ${path})
    continue()
  endif()
  # Binary as git takes it: a NUL byte among the first 8000.
  file(READ ${path} head LIMIT 8000 HEX)
  set(binary FALSE)
  string(FIND "${head}" "00" at)
  while(at GREATER_EQUAL 0)
    math(EXPR odd "${at} % 2")
    if(NOT odd)
      set(binary TRUE)
      break()
    endif()
    # "x0 0y" spans two bytes: look on from the next byte's start.
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${head}" ${at} -1 head)
    string(FIND "${head}" "00" at)
  endwhile()
  if(binary)
    continue()
  endif()
  math(EXPR read "${read} + 1")
  file(STRINGS ${path} lines REGEX "${pin_pattern}" ENCODING UTF-8)
  foreach(line IN LISTS lines)
    # The home: the setting's one default.
    if(file STREQUAL home AND line MATCHES "^set\\(TUVK_DEFAULT_USER_PIN \"${pin_pattern}\" CACHE STRING ")
      math(EXPR home_seen "${home_seen} + 1")
      continue()
    endif()
    list(APPEND copies "${file}: ${line}")
  endforeach()
endforeach()
if(default STREQUAL PIN AND NOT home_seen EQUAL 1)
  message(FATAL_ERROR "the setting's default (set(TUVK_DEFAULT_USER_PIN \"${PIN}\" ...) in ${home}) "
                      "was found ${home_seen} times, not once: the check does not read what it should")
endif()
if(copies)
  list(JOIN copies "\n" text)
  message(FATAL_ERROR "the default user PIN is written out instead of taken from TUVK_DEFAULT_USER_PIN:\n${text}")
endif()
message(STATUS "${read} text files listed by ${listed_by} read: the PIN is written out nowhere else")
