tolvane_bench(codec tolvane_support)
