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
# shipped library (where no request hook can be installed), reply by reply,
# with every refusal as its mark says.
add_test(NAME library.example_requests
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_example.sh" $<TARGET_FILE:tolvane_example_host>
                 "${PROJECT_SOURCE_DIR}/examples/requests.jsonl" "${CMAKE_CURRENT_SOURCE_DIR}/library/example_replies.txt")
set_tests_properties(library.example_requests PROPERTIES LABELS library)
# The example host fails a script whose requests do not get what it says.
add_test(NAME library.example_faults COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_example_faults.sh"
                                             $<TARGET_FILE:tolvane_example_host>)
set_tests_properties(library.example_faults PROPERTIES LABELS library)

# No record in core/, keepass/ or platform/ gains a plain std::string member
# that is not listed with its reason.
add_test(NAME library.plain_text_members
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_plain_text_members.sh" "${PROJECT_SOURCE_DIR}")
set_tests_properties(library.plain_text_members PROPERTIES LABELS library)

# Every include keeps the layer order of docs/architecture.md; and the check
# itself fails on a wrong include and passes a sound tree.
add_test(NAME library.layer_order COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/scripts/layer-check.py"
                                          "${PROJECT_SOURCE_DIR}")
add_test(NAME library.layer_check_itself COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/library/layer_check_test.py")
set_tests_properties(library.layer_order library.layer_check_itself PROPERTIES LABELS library)

# docs/operations.md holds, for every operation in the order of system.info, a
# section with the block the operation table and the payload descriptions give,
# and its links name headings of their pages; and the check itself fails on a
# page that fell behind, lost a section or links to a missing heading, and a
# rewrite brings it back.
add_test(NAME library.operations_reference COMMAND tolvane_operations_reference --check
                                                   "${PROJECT_SOURCE_DIR}/docs/operations.md")
add_test(NAME library.operations_reference_check_itself
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_operations_reference.sh"
                 $<TARGET_FILE:tolvane_operations_reference> "${PROJECT_SOURCE_DIR}/docs/operations.md")
# Every example on docs/operations.md gets the reply it shows, run top to bottom
# through the library in one process; and the runner fails a copy of it, of
# docs/documents.md or of a small page of forms, whose shown reply, refusal mark,
# example form, fences, sections, requestIds, sent blocks or links are wrong,
# naming the request, requestId, section, block or link.
add_test(NAME library.operations_examples COMMAND tolvane_operations_reference --examples
                                                  "${PROJECT_SOURCE_DIR}/docs/operations.md")
add_test(NAME library.operations_examples_check_itself
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/library/check_operations_examples.sh"
                 $<TARGET_FILE:tolvane_operations_reference> "${PROJECT_SOURCE_DIR}/docs/operations.md"
                 "${PROJECT_SOURCE_DIR}/docs/documents.md" "${CMAKE_CURRENT_SOURCE_DIR}/library/forms_page.md")
# Every example on docs/documents.md, a page of forms that owes no operation a
# section, gets the reply it shows, and every json and csv block there is sent,
# as it stands, by one of the page's requests.
add_test(NAME library.documents_examples COMMAND tolvane_operations_reference --examples-forms
                                                 "${PROJECT_SOURCE_DIR}/docs/documents.md")
set_tests_properties(library.operations_reference library.operations_reference_check_itself
                     library.operations_examples library.operations_examples_check_itself
                     library.documents_examples PROPERTIES LABELS library)

# docs/documents.md's account of a stored passkey and of what the provider
# writes (the byte layouts, the flags, the signed message, the key's encoding
# and the page's own example), read from the page and checked against itself
# and the library with python3-cryptography alone; and the check itself fails
# a copy of the page with one of those values changed. The interpreter loads
# the library itself, which a sanitizer's runtime does not allow.
if(NOT TOLVANE_SANITIZE AND NOT TOLVANE_TSAN)
  add_test(NAME library.passkey_page
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/library/passkey_page_check.py"
                   "$<TARGET_FILE:tolvane_platform>" "${PROJECT_SOURCE_DIR}/docs/documents.md")
  add_test(NAME library.passkey_page_check_itself
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/library/passkey_page_check_test.py"
                   "$<TARGET_FILE:tolvane_platform>" "${PROJECT_SOURCE_DIR}/docs/documents.md")
  set_tests_properties(library.passkey_page library.passkey_page_check_itself PROPERTIES LABELS library TIMEOUT 300)
  # The Python client those checks use raises its errors under -O too, and a
  # request the library gives no reply to does not bring the interpreter down.
  add_test(NAME library.python_client
           COMMAND /usr/bin/python3 -O "${PROJECT_SOURCE_DIR}/tests/support/library_client_test.py"
                   "$<TARGET_FILE:tolvane_platform>")
  set_tests_properties(library.python_client PROPERTIES LABELS library)
endif()

# Several devices syncing one vault through a store that refuses a stale
# write, their hosts following the recipe of docs/operations.md, checked
# against the simulation's own record of every change; and the recipes the
# page gave before, each of which must lose an edit in its fixed cases.
file(GLOB sync_simulation_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/library/sync_simulation/*.cpp")
add_executable(tolvane_sync_simulation ${sync_simulation_sources})
target_link_libraries(tolvane_sync_simulation PRIVATE tolvane_platform_exports tolvane_platform_impl
                                                      tolvane_request_script tolvane_flags)
target_include_directories(tolvane_sync_simulation PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_definitions(tolvane_sync_simulation
                           PRIVATE TOLVANE_SYNC_SIMULATION_DIR="${CMAKE_CURRENT_SOURCE_DIR}/library/sync_simulation")
# The default 200 seeds, about two minutes on one core.
set(sync_seeds 200)
if(sanitized)
  # Under ASan+UBSan a seed costs about twenty times as much: the fixed cases and 6 seeds
  # take eight minutes and more beside the other tests, near or past the run's default
  # time-out, so the entry has a time-out of its own.
  set(sync_seeds 6)
  add_test(NAME library.sync_simulation COMMAND tolvane_sync_simulation --seeds ${sync_seeds})
  set_tests_properties(library.sync_simulation PROPERTIES TIMEOUT 1800)
else()
  # A run repeats exactly: the default run's last line, and the figures the
  # operations reference gives from it, must be the page's.
  add_test(NAME library.sync_simulation
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/library/check_sync_figures.py"
                   $<TARGET_FILE:tolvane_sync_simulation> "${PROJECT_SOURCE_DIR}/docs/operations.md" --seeds ${sync_seeds})
endif()
add_test(NAME library.sync_simulation_figures_check_itself
         COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/library/check_sync_figures_test.py"
                 "${PROJECT_SOURCE_DIR}/docs/operations.md")
set(sync_check "${CMAKE_CURRENT_SOURCE_DIR}/library/check_sync_retired.sh")
add_test(NAME library.sync_simulation_previous
         COMMAND "${sync_check}" $<TARGET_FILE:tolvane_sync_simulation> previous
                 "fixed case 1 (a record saved twice, a copy outside the store)"
                 "fixed case 2 (a merged file met with an edit undelivered)"
                 "fixed case: a revoked device with an edit it had not delivered"
                 "fixed case: a password change while another device holds an edit")
add_test(NAME library.sync_simulation_unpaired
         COMMAND "${sync_check}" $<TARGET_FILE:tolvane_sync_simulation> unpaired
                 "fixed case: a crash after the store accepted a resolved file, before confirming"
                 "fixed case: a crash after a resolve, before the store saw it"
                 "fixed case: a revoked device with an edit it had not delivered"
                 "fixed case: a password change while another device holds an edit"
                 "fixed case: a device that only reads joins with the password"
                 "fixed case: a tag created on each device"
                 "fixed case: an autofill exclusion against a trash retention"
                 "fixed case: an item marked used against its rename"
                 "fixed case: an own edit back through a copy after its user took it back"
                 "fixed case: a value taken from a copy and removed again"
                 "fixed case: a revoked device whose undelivered edit takes back its own")
set_tests_properties(library.sync_simulation library.sync_simulation_figures_check_itself
                     library.sync_simulation_previous library.sync_simulation_unpaired PROPERTIES LABELS library)
if(sanitized)
  # Each runs every fixed case under an earlier recipe: as long as the entry above.
  set_tests_properties(library.sync_simulation_previous library.sync_simulation_unpaired PROPERTIES TIMEOUT 1800)
endif()
