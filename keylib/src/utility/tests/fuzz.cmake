# libFuzzer targets of the DER reader and the certificate reader. Built only
# with -DTUVK_FUZZ=ON (clang). Each target gets two tests labelled "fuzz":
# a replay of the kept regression inputs and the seed corpus, then a bounded
# fuzzing run that fails on any crash, leak, timeout or escaping exception.
if(NOT TUVK_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TUVK_FUZZ=ON needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()

# Coverage feedback and ASan inside the library the targets drive.
target_compile_options(tuvk_utility PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
target_link_options(tuvk_utility INTERFACE -fsanitize=address)

set(TUVK_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz)
set(TUVK_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work)
set(TUVK_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")

foreach(target der x509)
  set(exe keylib_fuzz_${target})
  add_executable(${exe} ${TUVK_FUZZ_DIR}/fuzz_${target}.cpp)
  target_compile_options(${exe} PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${exe} PRIVATE tuvk_utility)

  # New inputs go to a scratch corpus in the build tree, never into the sources.
  file(MAKE_DIRECTORY ${TUVK_FUZZ_WORK}/${target} ${TUVK_FUZZ_WORK}/artifacts)
  set(inputs ${TUVK_FUZZ_DIR}/regressions/${target} ${TUVK_FUZZ_DIR}/corpus/${target})

  add_test(NAME ${exe}_replay COMMAND ${exe} -runs=0 ${inputs})
  add_test(NAME ${exe}_run
           COMMAND ${exe} -max_total_time=${TUVK_FUZZ_SECONDS} -max_len=8192 -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 -artifact_prefix=${TUVK_FUZZ_WORK}/artifacts/${target}-
                   ${TUVK_FUZZ_WORK}/${target} ${inputs})
  set_tests_properties(${exe}_replay PROPERTIES LABELS fuzz TIMEOUT 120)
  set_tests_properties(${exe}_run PROPERTIES LABELS fuzz TIMEOUT 300 DEPENDS ${exe}_replay)
endforeach()
