# The project's compiler and linker flags, on one interface target. The
# support library links it PUBLIC, so every library and program of the project
# (each links the support library) builds with the same flags; the Windows
# configuration (native_host/windows) includes this file too.

# A build without a chosen type is a release build.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type (Debug, Release, RelWithDebInfo)" FORCE)
endif()

# Release builds at -O2, like RelWithDebInfo: GCC 12 gives false -Wrestrict and
# -Warray-bounds reports on inlined std::string code at -O3.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

add_library(tolvane_flags INTERFACE)

# Warnings as errors everywhere.
target_compile_options(tolvane_flags INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2)

if(WIN32)
  # Windows programs: the Windows 10 API, no min/max macros; linked statically
  # (no DLL beyond the system's) with ASLR (high entropy) and DEP.
  target_compile_definitions(tolvane_flags INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_options(tolvane_flags INTERFACE -static -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  return()
endif()

# Hardening: stack protector, fortified libc calls, full RELRO, no executable stack.
target_compile_options(tolvane_flags INTERFACE -fstack-protector-strong -fstack-clash-protection)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT TOLVANE_SANITIZE AND NOT TOLVANE_TSAN)
  # Fortified calls need optimization; a target built without it (the release
  # tree's test programs, which are not shipped) sets TOLVANE_UNOPTIMIZED.
  target_compile_definitions(tolvane_flags INTERFACE
                             $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TOLVANE_UNOPTIMIZED>>>:_FORTIFY_SOURCE=2>)
endif()
target_compile_definitions(tolvane_flags INTERFACE _GLIBCXX_ASSERTIONS)
target_link_options(tolvane_flags INTERFACE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
# Linked by lld: the sanitizer builds of the test programs and the fuzz
# targets are hundreds of megabytes each, which GNU ld links several times
# slower.
target_link_options(tolvane_flags INTERFACE -fuse-ld=lld)

if(TOLVANE_SANITIZE)
  target_compile_options(tolvane_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                 -fno-omit-frame-pointer)
  target_link_options(tolvane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(TOLVANE_TSAN)
  target_compile_options(tolvane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang links its static ThreadSanitizer runtime together with a part that
    # defines the global operator new and delete, which would clash with the
    # released-memory probe's. A program links the runtime without that part,
    # as GCC's shared runtime lets the probe's operators win: allocations still
    # reach the runtime through malloc and free, which it intercepts.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.tsan-${CMAKE_SYSTEM_PROCESSOR}.a
                    OUTPUT_VARIABLE tolvane_tsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${tolvane_tsan_runtime}")
      message(FATAL_ERROR "No ThreadSanitizer runtime found beside ${CMAKE_CXX_COMPILER}")
    endif()
    set(tolvane_program "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
    target_link_options(tolvane_flags INTERFACE -fsanitize=thread -fno-sanitize-link-runtime
      "$<${tolvane_program}:-Wl,--whole-archive,${tolvane_tsan_runtime},--no-whole-archive>"
      "$<${tolvane_program}:-Wl,--dynamic-list=${tolvane_tsan_runtime}.syms>")
    target_link_libraries(tolvane_flags INTERFACE "$<${tolvane_program}:pthread;rt;m;dl>")
  else()
    target_link_options(tolvane_flags INTERFACE -fsanitize=thread)
  endif()
endif()
if(TOLVANE_FUZZ)
  # Coverage for libFuzzer on every object; with TOLVANE_SANITIZE too, the fuzz
  # targets and the test programs of one tree share their objects. Undefined
  # behaviour stops the run, so the fuzzer saves the input that caused it.
  target_compile_options(tolvane_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                                                 -fno-omit-frame-pointer)
  target_link_options(tolvane_flags INTERFACE -fsanitize=address,undefined)
endif()
