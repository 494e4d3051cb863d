# The concurrency tests again under their own label, for the ThreadSanitizer run.
add_test(NAME platform_concurrency COMMAND platform_tests --gtest_filter=RequestConcurrency.*)
set_tests_properties(platform_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)
add_test(NAME platform_import_lock COMMAND platform_tests --gtest_filter=ImportLock.*)
set_tests_properties(platform_import_lock PROPERTIES LABELS concurrency TIMEOUT 300)
