# One ctest entry per GoogleTest suite of a test program, found after each
# link by listing the program's cases. Starting a sanitizer build of a large
# test program costs about a second (the loader and the sanitizer runtime), so
# an entry per case would spend most of a sanitizer run starting processes; a
# suite's cases run in one process, as `<program>` alone runs them, and a
# failure's output names the case.
#
# tolvane_suite_tests(TARGET [EXCLUDE filter] [LABELS labels...] [TIMEOUT s])
#   EXCLUDE: a GoogleTest filter of cases left out (they run under entries of
#   their own); a suite left with no case has no entry.
function(tolvane_suite_tests target)
  cmake_parse_arguments(arg "" "EXCLUDE;TIMEOUT" "LABELS" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "PREFIX=${target}"
            -D "EXCLUDE=${arg_EXCLUDE}" -D "LABELS=${arg_LABELS}" -D "TIMEOUT=${arg_TIMEOUT}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "OUTPUT=${base}.cmake"
            -P "${PROJECT_SOURCE_DIR}/cmake/write_suite_tests.cmake"
    VERBATIM)
  file(WRITE "${base}_include.cmake" "if(EXISTS \"${base}.cmake\")\n  include(\"${base}.cmake\")\nelse()\n"
                                     "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
