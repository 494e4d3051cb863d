# cmake -Dprogram=P -Dexclude=F -Dlabels=L -Dtimeout=S -Dout=FILE -P list_test_suites.cmake
# Writes FILE: one ctest entry per GoogleTest suite of program P that holds a
# case outside the negative filter F, each running that suite's cases.
set(list_args --gtest_list_tests)
set(filter_tail "")
if(exclude)
  list(APPEND list_args "--gtest_filter=-${exclude}")
  set(filter_tail "-${exclude}")
endif()
execute_process(
  COMMAND "${program}" ${list_args}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# A suite line is a name ending with a dot at the margin; a case line is
# indented. Parameter comments ("  # GetParam() = ...") are dropped first.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND text
           "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*${filter_tail}]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout})\n")
  endif()
endforeach()
if(text STREQUAL "")
  message(FATAL_ERROR "${program} lists no test suite")
endif()
file(WRITE "${out}" "${text}")
