# Run by tolvane_suite_tests after a test program is linked: lists its cases
# (less those EXCLUDE names) and writes one ctest entry per suite to OUTPUT.
set(filter "*")
if(EXCLUDE)
  set(filter "*:-${EXCLUDE}")
endif()
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${filter}"
                WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 120
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# A suite line starts in the first column and ends with a dot, perhaps
# followed by a comment naming its type parameter; case lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    set(suite_filter "${suite}.*")
    if(EXCLUDE)
      string(APPEND suite_filter ":-${EXCLUDE}")
    endif()
    string(APPEND out "add_test([==[${PREFIX}.${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite_filter}]==])\n"
                      "set_tests_properties([==[${PREFIX}.${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
                      " LABELS [==[${LABELS}]==] TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${out}")
