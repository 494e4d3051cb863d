# The concurrency test again under its own label, for the ThreadSanitizer run.
add_test(NAME platform_concurrency COMMAND platform_tests --gtest_filter=RequestConcurrency.*)
set_tests_properties(platform_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)

# The reopening bound at its real size: requests of 96 MiB and files of about
# 87 MB, built and read several times; minutes under the sanitizers.
add_test(NAME platform_reopening_bound COMMAND platform_tests --gtest_filter=ReopeningBoundRequests.AtTheRealBound*)
set_tests_properties(platform_reopening_bound PROPERTIES LABELS platform TIMEOUT 1200)
