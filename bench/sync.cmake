# The sync comparison of two copies of one vault against opening both copies'
# records in the same run.
tolvane_bench(sync tolvane_sync)
