# import.apply of a KeePass database through the exported function, and its
# parts, against keepassxc-cli listing the same file.
tolvane_bench(keepass_import tolvane_import tolvane_platform)
target_compile_definitions(keepass_import_bench PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
