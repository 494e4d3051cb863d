# Format-3 vault file read and write, against the bare JSON reader and writer
# on the same text in the same run.
tolvane_bench(vault_file tolvane_core)
