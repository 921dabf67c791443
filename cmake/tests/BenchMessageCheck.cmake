# Configures the source tree in the configurations in which bench builds
# nothing, or less than all, and checks that the configure says why.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=<gen> -P BenchMessageCheck.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures)

# expect_configure_message(<case> <expected regex> <cmake args...>)
function(expect_configure_message case expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${case}-build -G ${GENERATOR} ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(APPEND failures "${case}: configure failed\n${err}")
  elseif(NOT out MATCHES "${expected}")
    list(APPEND failures "${case}: configure did not say \"${expected}\"\n${out}")
  else()
    message(STATUS "${case}: says why")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

expect_configure_message(bench-off "bench: tuvk_bench is not built: TUVK_BENCH is OFF"
  "-DTUVK_COMPONENTS=smlib\\;keylib\\;fetcha\\;bench" -DTUVK_BENCH=OFF)
expect_configure_message(bench-without-client
  "bench: tuvk_bench leaves out the SSL-type table and resource-check benchmarks: the client is not in TUVK_COMPONENTS"
  "-DTUVK_COMPONENTS=smlib\\;keylib\\;fetcha\\;bench" -DTUVK_BENCH=ON)

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
