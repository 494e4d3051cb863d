tolvane_fuzz(vault_file tolvane_core)
