# The host tests run the programs themselves: the shipped host, its test build
# (pipe path and deadline from the environment) and, cross-built, the Windows
# host with its named-pipe test server under wine.
if(NOT TARGET native_host_tests)
  return()
endif()
target_link_libraries(native_host_tests PRIVATE tolvane_native_host_core)
add_dependencies(native_host_tests tolvane_native_host tolvane_native_host_testhooks)
target_compile_definitions(native_host_tests PRIVATE
  TOLVANE_NATIVE_HOST_PROGRAM="$<TARGET_FILE:tolvane_native_host>"
  TOLVANE_NATIVE_HOST_TESTHOOKS_PROGRAM="$<TARGET_FILE:tolvane_native_host_testhooks>")

# The 35-second run with the shipped program.
add_test(NAME native_host_realtime
         COMMAND native_host_tests --gtest_filter=HostProgramRealtime.*)
set_tests_properties(native_host_realtime PROPERTIES COST 35
  LABELS "native_host;realtime" ENVIRONMENT "TOLVANE_REALTIME_TESTS=1" TIMEOUT 120
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The Windows programs under wine, in a wine prefix of this build folder. One
# ctest entry runs them all in turn, so the prefix is set up once. Without the
# cross compiler the entry still exists and reports itself skipped, naming the
# program that was not built.
if(TOLVANE_WINDOWS_HOST)
  set(windows_programs "${TOLVANE_WINDOWS_PROGRAMS_DIR}")
  if(TARGET tolvane_native_host_windows)
    add_dependencies(native_host_tests tolvane_native_host_windows)
  else()
    set(windows_programs "${PROJECT_BINARY_DIR}/native_host/windows")
  endif()
  # Debian's wine64 package puts its loader in /usr/lib/wine; the wine package adds /usr/bin/wine.
  find_program(TOLVANE_WINE NAMES wine wine64 HINTS /usr/lib/wine)
  add_test(NAME native_host_windows
           COMMAND native_host_tests --gtest_filter=WindowsHost*)
  set_tests_properties(native_host_windows PROPERTIES COST 20
    LABELS "native_host;windows" TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    ENVIRONMENT "TOLVANE_WINE=${TOLVANE_WINE};TOLVANE_WINDOWS_PROGRAMS=${windows_programs};WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
endif()

# Under ThreadSanitizer: the one-slot channel, and the host programs (built
# with it too) whose main thread and worker meet through that channel.
add_test(NAME native_host_concurrency
         COMMAND native_host_tests --gtest_filter=OneSlotChannel.*:HostProgram.TableOfFramesAndServers)
set_tests_properties(native_host_concurrency PROPERTIES LABELS "native_host;concurrency" TIMEOUT 300)
