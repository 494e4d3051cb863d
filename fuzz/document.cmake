tolvane_fuzz(document tolvane_core)
