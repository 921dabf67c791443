# Configures the source tree with a component list that cannot be built and
# checks that the configure fails with a message naming the fault.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=<gen> -DGROUP=<group> -P ComponentListCheck.cmake
# Cases of GROUP "faults": an unknown name in TUVK_COMPONENTS, and a copy of
# the tree's top level (root list, cmake/, each component's CMakeLists.txt)
# in which one component folder carries another name. Cases of GROUP
# "bench": the lists with which bench builds nothing, or less than all; the
# configure succeeds and says why. Each configure takes its time: the two
# groups run as two tests.
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR WORK_DIR GENERATOR GROUP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures)

# expect_configure_failure(<case> <source> <expected regex> <cmake args...>)
function(expect_configure_failure case source expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/${case}-build -G ${GENERATOR}
            -DTUVK_BENCH=OFF ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    list(APPEND failures "${case}: configure succeeded")
  elseif(NOT err MATCHES "${expected}")
    list(APPEND failures "${case}: configure failed without the expected message\n${err}")
  else()
    message(STATUS "${case}: fails as expected")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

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

if(GROUP STREQUAL "bench")
  expect_configure_message(bench-off "bench: tuvk_bench is not built: TUVK_BENCH is OFF"
    "-DTUVK_COMPONENTS=smlib\\;keylib\\;fetcha\\;bench" -DTUVK_BENCH=OFF)
  expect_configure_message(bench-without-client
    "bench: tuvk_bench leaves out the SSL-type table and resource-check benchmarks: the client is not in TUVK_COMPONENTS"
    "-DTUVK_COMPONENTS=smlib\\;keylib\\;fetcha\\;bench" -DTUVK_BENCH=ON)
elseif(NOT GROUP STREQUAL "faults")
  message(FATAL_ERROR "unknown GROUP ${GROUP}")
else()
  expect_configure_failure(unknown-name ${SOURCE_DIR}
    "TUVK_COMPONENTS: unknown component \"bogus\"" -DTUVK_COMPONENTS=bogus)
  expect_configure_failure(unknown-in-list ${SOURCE_DIR}
    "TUVK_COMPONENTS: unknown component \"smlibx\"" "-DTUVK_COMPONENTS=fetcha\\;smlibx")

  expect_configure_failure(missing-needed ${SOURCE_DIR}
    "component \"client\" needs \"smlib\"" -DTUVK_COMPONENTS=client)
  expect_configure_failure(missing-needed-popwin ${SOURCE_DIR}
    "component \"popwin\" needs \"keylib\"" -DTUVK_COMPONENTS=popwin)

  # The copy holds what the component check reads; the build never gets further.
  set(copy ${WORK_DIR}/tree)
  file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake DESTINATION ${copy})
  file(GLOB component_lists RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS component_lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${list_file} DESTINATION ${copy}/${folder})
  endforeach()
  if(NOT EXISTS ${copy}/fetcha/CMakeLists.txt)
    message(FATAL_ERROR "the tree at ${SOURCE_DIR} has no fetcha/CMakeLists.txt to rename")
  endif()
  file(RENAME ${copy}/fetcha ${copy}/fetch)
  expect_configure_failure(misnamed-folder-all ${copy}
    "component \"fetcha\" has no [^\n]*/tree/fetcha/CMakeLists.txt")
  expect_configure_failure(misnamed-folder-listed ${copy}
    "component \"fetcha\" has no [^\n]*/tree/fetcha/CMakeLists.txt" -DTUVK_COMPONENTS=fetcha)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
