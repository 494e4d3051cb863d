tolvane_fuzz(hex tolvane_support)
