# Rules for a delivered shared library, and the check of what it exports.
#
# tuvk_shared_library(<target> VERSION_SCRIPT <file> EXPORTS <file>
#                     [OBJECTS <object libraries...>] [LABELS <labels...>])
#
# The library exports what its version script lists and nothing else; the
# sources mark that interface with default visibility, everything else is
# compiled hidden. Calls inside the library bind to the library's own
# definitions (-Bsymbolic), every reference must resolve at link time
# (--no-undefined), and gcc is kept from making function-local statics of
# inline code and templates STB_GNU_UNIQUE: such a symbol would be shared with
# any other library that has the same one, and it keeps the library from ever
# being unloaded. OBJECTS names object libraries whose objects the library is
# made of; they get the same compile rules.
#
# EXPORTS is a file beside the library that lists the names of its dynamic
# symbol table, one a line (mangled, without version; '#' starts a comment).
# The ctest case <target>_exports (label "exports" plus LABELS) compares
# "nm -D --defined-only" of the built library with that list and fails on any
# symbol of binding UNIQUE in "readelf --dyn-syms -W".
find_program(TUVK_NM_PROGRAM NAMES nm REQUIRED)
find_program(TUVK_READELF_PROGRAM NAMES readelf REQUIRED)
set(TUVK_CHECK_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)

function(tuvk_shared_library_compile_rules target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  endif()
endfunction()

function(tuvk_shared_library target)
  cmake_parse_arguments(L "" "VERSION_SCRIPT;EXPORTS" "OBJECTS;LABELS" ${ARGN})
  foreach(required VERSION_SCRIPT EXPORTS)
    if(NOT L_${required})
      message(FATAL_ERROR "tuvk_shared_library(${target}): ${required} missing")
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    message(FATAL_ERROR "tuvk_shared_library(${target}): not a shared library")
  endif()
  cmake_path(ABSOLUTE_PATH L_VERSION_SCRIPT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH L_EXPORTS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})

  foreach(compiled IN ITEMS ${target} ${L_OBJECTS})
    tuvk_shared_library_compile_rules(${compiled})
  endforeach()
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${L_VERSION_SCRIPT} -Wl,--no-undefined -Wl,-Bsymbolic)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${L_VERSION_SCRIPT})

  add_test(NAME ${target}_exports
    COMMAND ${CMAKE_COMMAND}
            -DLIBRARY=$<TARGET_FILE:${target}> -DEXPECTED=${L_EXPORTS}
            -DNM=${TUVK_NM_PROGRAM} -DREADELF=${TUVK_READELF_PROGRAM}
            -P ${TUVK_CHECK_EXPORTS_SCRIPT})
  set_tests_properties(${target}_exports PROPERTIES LABELS "exports;${L_LABELS}" TIMEOUT 60)
endfunction()
