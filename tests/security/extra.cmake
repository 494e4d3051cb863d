# The first-use test of the data set again under its own label, for the
# ThreadSanitizer run (a process of its own, so the load really is the first).
add_test(NAME security_concurrency COMMAND security_tests --gtest_filter=SecurityIntelligenceConcurrency.*)
set_tests_properties(security_concurrency PROPERTIES LABELS concurrency TIMEOUT 300)

# The secrets tests search released memory, so the program compiles in the probe.
target_sources(security_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/probe/released_memory.cpp")
