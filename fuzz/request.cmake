# The exported request function on arbitrary bytes; the exports are compiled in
# so the target can also use the envelope reader's identifier check.
tolvane_fuzz(request tolvane_platform_impl)
target_sources(request_fuzz PRIVATE "${PROJECT_SOURCE_DIR}/platform/exports.cpp")
