tolvane_fuzz(rfc3339 tolvane_support)
