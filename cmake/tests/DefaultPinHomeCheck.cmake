# The default user PIN has one home, the build setting TUVK_DEFAULT_USER_PIN:
# no delivered source (tests left out) writes the PIN out.
#   cmake -DSOURCE_DIR=<tree> -DPIN=<the setting's value> -P DefaultPinHomeCheck.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR PIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(copies)
foreach(component IN ITEMS smlib keylib p11 fetcha client popwin keytool)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${component}/*.cpp ${SOURCE_DIR}/${component}/*.h
       ${SOURCE_DIR}/${component}/*.c ${SOURCE_DIR}/${component}/*.in)
  foreach(source IN LISTS sources)
    if(source MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "${PIN}")
    if(lines)
      list(APPEND copies "${source}: ${lines}")
    endif()
  endforeach()
endforeach()
if(copies)
  list(JOIN copies "\n" text)
  message(FATAL_ERROR "the default user PIN is written out instead of taken from TUVK_DEFAULT_USER_PIN:\n${text}")
endif()
