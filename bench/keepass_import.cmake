# import.apply of a KeePass database through the exported function, and its
# parts (the sealing of its attachments too), against keepassxc-cli listing
# the same file; and the peak memory of an import at the limits.
tolvane_bench(keepass_import tolvane_import tolvane_platform tolvane_vault)
target_compile_definitions(keepass_import_bench PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
