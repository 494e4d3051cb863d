# Passkey credentials and assertions checked by outside tools: core_tests
# writes them, then python3-fido2 and python3-cryptography verify them.
if(EXISTS /usr/bin/python3)
  set(passkey_vectors "${CMAKE_CURRENT_BINARY_DIR}/passkey_vectors.json")
  add_test(NAME passkey_interop_write
           COMMAND core_tests --gtest_filter=PasskeyInterop.WritesVectorsForOutsideCheck)
  set_tests_properties(passkey_interop_write PROPERTIES
    ENVIRONMENT "TOLVANE_PASSKEY_VECTORS=${passkey_vectors}"
    FIXTURES_SETUP passkey_vectors LABELS core)
  add_test(NAME passkey_interop_verify
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/core/passkey_interop.py" "${passkey_vectors}")
  set_tests_properties(passkey_interop_verify PROPERTIES FIXTURES_REQUIRED passkey_vectors LABELS core)
endif()

# Secrets of the document readers, the validation and the passkey core leave
# no copy in released memory. A program of its own: it replaces the global
# allocation functions to keep every block released while it records, so it
# cannot share core_tests with another test that replaces them (hence .cc,
# outside that program's *.cpp sources).
add_executable(document_wipe_tests "${CMAKE_CURRENT_SOURCE_DIR}/core/document_wipe_test.cc")
target_link_libraries(document_wipe_tests PRIVATE tolvane_core GTest::gtest GTest::gtest_main)
target_include_directories(document_wipe_tests PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/core")
gtest_discover_tests(document_wipe_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS core)
