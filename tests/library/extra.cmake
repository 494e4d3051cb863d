# Deliverable-level checks on the shared library and the programs.
set(sanitized "")
if(TOLVANE_SANITIZE OR TOLVANE_TSAN OR TOLVANE_FUZZ)
  set(sanitized --sanitized)
endif()
add_test(NAME library.exports_and_hardening
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_library.sh" ${sanitized} $<TARGET_FILE:tolvane_platform>
                 $<TARGET_FILE:tolvane_native_host> $<TARGET_FILE:tolvane_example_host>)
set_tests_properties(library.exports_and_hardening PROPERTIES LABELS library)

# The README's example: the request script through the example host and the
# shipped library (where no request hook can be installed), reply by reply.
add_test(NAME library.example_requests
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_example.sh" $<TARGET_FILE:tolvane_example_host>
                 "${PROJECT_SOURCE_DIR}/examples/requests.jsonl" "${CMAKE_CURRENT_SOURCE_DIR}/library/example_replies.txt")
set_tests_properties(library.example_requests PROPERTIES LABELS library)

# No record in core/, keepass/ or platform/ gains a plain std::string member
# that is not listed with its reason.
add_test(NAME library.plain_text_members
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_plain_text_members.sh" "${PROJECT_SOURCE_DIR}")
set_tests_properties(library.plain_text_members PROPERTIES LABELS library)
