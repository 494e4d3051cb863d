tolvane_fuzz(items tolvane_items)
