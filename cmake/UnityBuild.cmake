# Unity builds: a target's sources compiled in batches of a few, each batch
# one translation unit that parses the standard and project headers once. The
# top CMakeLists.txt, the test programs and the Windows syntax check include
# this file.

get_filename_component(tolvane_unity_root "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
set(TOLVANE_LIBRARY_BATCH 16 CACHE STRING "Library sources compiled together in one unity batch")

# The sources that never join a batch, wherever a unity build is on:
# - a source that sets a macro before its includes, which would reach the
#   headers of the batch-mates before it;
# - the exported functions, compiled with a definition of their own;
# - the released-memory probe, which replaces the global operator new and
#   delete.
# A source whose file-local names collide with a batch-mate's shows as a
# redefinition in a unity_N source: rename the helper to say what it holds, or
# share it; only where neither reads well, add the source here.
set(tolvane_unity_alone
    platform/exports.cpp
    support/crypto/hash.cpp
    support/crypto/p256_signing_key.cpp
    tests/probe/released_memory.cpp)
list(TRANSFORM tolvane_unity_alone PREPEND "${tolvane_unity_root}/")

# tolvane_unity_build(BATCH size TARGETS targets...): compiles the targets'
# sources in batches of `size`, but for the sources above.
function(tolvane_unity_build)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "BATCH" "TARGETS")
  set_target_properties(${arg_TARGETS} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${arg_BATCH})
  set_source_files_properties(${tolvane_unity_alone} TARGET_DIRECTORY ${arg_TARGETS}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
