# Round trips through the native host process against a local echo server,
# compared with the same exchange made directly over the socket.
tolvane_bench(native_host tolvane_support)
target_sources(native_host_bench PRIVATE
  "${PROJECT_SOURCE_DIR}/tests/native_host/child_process.cpp"
  "${PROJECT_SOURCE_DIR}/tests/native_host/bridge_server.cpp")
target_include_directories(native_host_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/native_host")
add_dependencies(native_host_bench tolvane_native_host)
target_compile_definitions(native_host_bench PRIVATE
  TOLVANE_NATIVE_HOST_PROGRAM="$<TARGET_FILE:tolvane_native_host>")
