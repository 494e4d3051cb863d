# The concurrency test again under its own label, for the ThreadSanitizer run.
add_test(NAME platform_concurrency COMMAND platform_tests --gtest_filter=RequestConcurrency.*)
set_tests_properties(platform_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)

# Unlocking a 10,000-item vault by device while another session answers: an
# entry of its own, with room for the sanitizer tree's pace.
add_test(NAME platform_large_device_unlock
  COMMAND platform_tests --gtest_filter=DeviceUnlockRequests.AnotherSessionAnswersDuringALargeUnlock)
set_tests_properties(platform_large_device_unlock PROPERTIES LABELS platform TIMEOUT 1200)
