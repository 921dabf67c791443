# libFuzzer targets. Components declare theirs with tuvk_add_fuzz_target
# whatever the settings; they are built only with -DTUVK_FUZZ=ON (clang).
# Each target gets two tests labelled "fuzz": a replay of the kept regression
# inputs and the seed corpus, then a bounded fuzzing run that fails on any
# crash, leak, timeout or escaping exception.

# Seconds each target fuzzes under ctest; scripts/run-tests may set it from
# the number of cores.
set(TUVK_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
if(NOT TUVK_FUZZ_SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TUVK_FUZZ_SECONDS must be a whole number of seconds above 0, not '${TUVK_FUZZ_SECONDS}'")
endif()

if(TUVK_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TUVK_FUZZ=ON needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()

# Coverage feedback and ASan inside a library that a fuzz target drives;
# once per library, however many targets drive it.
function(tuvk_fuzz_instrument library)
  get_target_property(imported ${library} IMPORTED)
  get_target_property(done ${library} TUVK_FUZZ_INSTRUMENTED)
  if(imported OR done)
    return()
  endif()
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  target_link_options(${library} INTERFACE -fsanitize=address)
  set_property(TARGET ${library} PROPERTY TUVK_FUZZ_INSTRUMENTED ON)
endfunction()

# tuvk_add_fuzz_target(<name> SOURCES <files...> [LIBS <targets...>]
#                      CORPUS <dir> [REGRESSIONS <dir>])
# Folders are relative to the calling CMakeLists.txt. New inputs found while
# fuzzing go to a scratch corpus in the build tree, never into the sources.
function(tuvk_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;REGRESSIONS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SOURCES OR NOT F_CORPUS OR F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tuvk_add_fuzz_target(${name}): needs SOURCES and CORPUS (unknown: ${F_UNPARSED_ARGUMENTS})")
  endif()
  set(inputs)
  foreach(folder IN ITEMS ${F_REGRESSIONS} ${F_CORPUS})
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT IS_DIRECTORY ${folder})
      message(FATAL_ERROR "tuvk_add_fuzz_target(${name}): no folder ${folder}")
    endif()
    list(APPEND inputs ${folder})
  endforeach()
  if(NOT TUVK_FUZZ)
    return()
  endif()

  foreach(library IN LISTS F_LIBS)
    if(TARGET ${library})
      tuvk_fuzz_instrument(${library})
    endif()
  endforeach()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${F_LIBS})

  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work)
  file(MAKE_DIRECTORY ${work}/${name} ${work}/artifacts)
  add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${inputs})
  add_test(NAME ${name}_run
           COMMAND ${name} -max_total_time=${TUVK_FUZZ_SECONDS} -max_len=8192 -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 -artifact_prefix=${work}/artifacts/${name}-
                   ${work}/${name} ${inputs})
  set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 120)
  math(EXPR run_timeout "${TUVK_FUZZ_SECONDS} + 270")
  set_tests_properties(${name}_run PROPERTIES LABELS fuzz TIMEOUT ${run_timeout} DEPENDS ${name}_replay)
endfunction()
