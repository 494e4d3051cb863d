# KeePass key derivation and payload expansion, against the Debian argon2 and
# zcat programs run on the same inputs in the same process run.
tolvane_bench(keepass tolvane_keepass tolvane_crypto)
target_link_libraries(keepass_bench PRIVATE ZLIB::ZLIB)
