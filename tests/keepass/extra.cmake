if(NOT TARGET keepass_tests)
  return()
endif()

# The AES-KDF at its round limit takes seconds: its own ctest entry under the
# "slow" label (left out of the sanitizer run), which sets TOLVANE_SLOW_TESTS.
add_test(NAME keepass_slow COMMAND keepass_tests --gtest_filter=*Slow.*)
set_tests_properties(keepass_slow PROPERTIES
  LABELS "keepass;slow" ENVIRONMENT "TOLVANE_SLOW_TESTS=1" TIMEOUT 300
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The XML stage's one-at-a-time worker again under its own label, for the
# ThreadSanitizer run.
add_test(NAME keepass_concurrency
  COMMAND keepass_tests --gtest_filter=KeePassXmlStage.WorkerIsNamedAndRunsOneAtATime:KeePassXmlStage.AFaultIsThisCallsFailureOnly)
set_tests_properties(keepass_concurrency PROPERTIES LABELS "keepass;concurrency" TIMEOUT 300)
