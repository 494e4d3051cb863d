# Deliverable-level checks on the shared library.
add_test(NAME library.exports_and_hardening
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_library.sh" $<TARGET_FILE:tolvane_platform>)
set_tests_properties(library.exports_and_hardening PROPERTIES LABELS library)
