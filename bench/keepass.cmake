# KeePass key derivation and payload expansion, against the Debian argon2 and
# zcat programs run on the same inputs in the same process run.
tolvane_bench(keepass tolvane_keepass tolvane_crypto)
target_link_libraries(keepass_bench PRIVATE ZLIB::ZLIB)
# The version-1 reader against the KDBX 3 reader, on files that File::KeePass
# writes into the build tree on the first run.
target_compile_definitions(keepass_bench PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
