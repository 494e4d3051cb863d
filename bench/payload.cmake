# The payload decoder by operation name is test code: the benchmark compiles it
# in from tests/platform/ over the library's objects.
tolvane_bench(payload tolvane_platform_impl)
target_sources(payload_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/platform/payload_decoder.cpp")
