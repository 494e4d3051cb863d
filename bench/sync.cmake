# The sync comparison of two copies of one vault against opening both copies'
# records in the same run; sync.review and sync.resolve through the exported
# functions of the shared library.
tolvane_bench(sync tolvane_sync tolvane_platform)
