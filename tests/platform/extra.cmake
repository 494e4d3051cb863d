# The concurrency test again under its own label, for the ThreadSanitizer run.
add_test(NAME platform_concurrency COMMAND platform_tests --gtest_filter=RequestConcurrency.*)
set_tests_properties(platform_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)
