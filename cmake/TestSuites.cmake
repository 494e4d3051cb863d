# One ctest entry per GoogleTest suite of a test program. Each entry starts
# the program once for every case of its suite: starting a sanitizer build of
# a big test program costs a good part of a second, which a ctest entry per
# case would pay about a thousand times. A failing entry's output names the
# failing cases.
#
# tolvane_test_suites(TARGET [EXCLUDE filter] [LABELS labels...] [TIMEOUT seconds])
# lists the program's cases after each build (leaving out those the negative
# filter EXCLUDE names, which run under entries of their own) and writes the
# entries into a file that ctest reads.
set(tolvane_list_suites_script "${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake")

function(tolvane_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXCLUDE;TIMEOUT" "LABELS")
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-Dprogram=$<TARGET_FILE:${target}>" "-Dexclude=${arg_EXCLUDE}"
            "-Dlabels=${arg_LABELS}" "-Dtimeout=${arg_TIMEOUT}" "-Dout=${entries}" -P "${tolvane_list_suites_script}"
    BYPRODUCTS "${entries}"
    VERBATIM)
  # A program that was not built (a tree builds only some) leaves an entry
  # that fails, naming it.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS \"${entries}\")\n  include(\"${entries}\")\nelse()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
