# The concurrency tests again under their own label, for the ThreadSanitizer run.
add_test(NAME platform_concurrency COMMAND platform_tests --gtest_filter=RequestConcurrency.*)
set_tests_properties(platform_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)
add_test(NAME platform_import_lock COMMAND platform_tests --gtest_filter=ImportLock.*)
set_tests_properties(platform_import_lock PROPERTIES LABELS concurrency TIMEOUT 300)

# The passkey provider through the exported functions, checked by outside code:
# python3-fido2's relying-party server and python3-ecdsa's RFC 6979 signer. The
# interpreter loads the library itself, which a sanitizer's runtime does not
# allow, so the sanitizer trees leave it to the release tree.
if(NOT TOLVANE_SANITIZE AND NOT TOLVANE_TSAN)
  add_test(NAME passkey_outside_check
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/platform/passkey_outside_check.py"
                   "$<TARGET_FILE:tolvane_platform>")
  set_tests_properties(passkey_outside_check PROPERTIES LABELS platform TIMEOUT 300)
endif()

# Unlocking a 10,000-item vault by device while another session answers: an
# entry of its own, with room for the sanitizer tree's pace.
add_test(NAME platform_large_device_unlock
  COMMAND platform_tests --gtest_filter=DeviceUnlockRequests.AnotherSessionAnswersDuringALargeUnlock)
set_tests_properties(platform_large_device_unlock PROPERTIES LABELS platform TIMEOUT 1200)

# The reopening bound at its real size: requests of 96 MiB and files of about
# 87 MB, built and read several times; minutes under the sanitizers, so
# only the release tree runs it (label slow).
add_test(NAME platform_reopening_bound COMMAND platform_tests --gtest_filter=ReopeningBoundRequests.AtTheRealBound*)
# COST: the longest entries start first, so the last minute of a run does not
# leave a core waiting on one entry (the figures are seconds on two cores).
set_tests_properties(platform_reopening_bound PROPERTIES LABELS "platform;slow" TIMEOUT 1200 COST 70)

# Imports against the reopening bound at its real size: KeePass files of up
# to 26 MB written by pykeepass, imports of up to 64 MiB of attachments and
# vault files of about 87 MB; the release tree only, as above (label slow).
add_test(NAME platform_import_reopening_bound
  COMMAND platform_tests --gtest_filter=ImportReopeningBound.AtTheRealBound*)
set_tests_properties(platform_import_reopening_bound PROPERTIES LABELS "platform;slow" TIMEOUT 1200 COST 165)
