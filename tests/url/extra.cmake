# The URL concurrency test again under its own label, for the ThreadSanitizer run.
add_test(NAME url_concurrency COMMAND url_tests --gtest_filter=UrlConcurrency.*)
set_tests_properties(url_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)
