# The request interface tests drive the exported functions, so the test program
# carries them too (sharing the one session table with the internals).
target_sources(platform_tests PRIVATE "${PROJECT_SOURCE_DIR}/platform/exports.cpp")

# The concurrency test again under its own label, for the ThreadSanitizer run.
add_test(NAME platform_concurrency COMMAND platform_tests --gtest_filter=RequestConcurrency.*)
set_tests_properties(platform_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)
