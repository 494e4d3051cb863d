# Passkey credentials and assertions checked by outside tools: core_tests
# writes them, then python3-fido2 and python3-cryptography verify them.
set(passkey_vectors "${CMAKE_CURRENT_BINARY_DIR}/passkey_vectors.json")
add_test(NAME passkey_interop_write
         COMMAND core_tests --gtest_filter=PasskeyInterop.WritesVectorsForOutsideCheck)
set_tests_properties(passkey_interop_write PROPERTIES
  ENVIRONMENT "TOLVANE_PASSKEY_VECTORS=${passkey_vectors}"
  FIXTURES_SETUP passkey_vectors LABELS core)
add_test(NAME passkey_interop_verify
         COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/core/passkey_interop.py" "${passkey_vectors}")
set_tests_properties(passkey_interop_verify PROPERTIES FIXTURES_REQUIRED passkey_vectors LABELS core)
