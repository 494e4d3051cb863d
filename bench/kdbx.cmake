# Opening KDBX 4 databases against keepassxc-cli reading the same file, and the
# XML stage against expat alone on the same document.
tolvane_bench(kdbx tolvane_keepass tolvane_crypto)
target_link_libraries(kdbx_bench PRIVATE EXPAT::EXPAT)
target_compile_definitions(kdbx_bench PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
