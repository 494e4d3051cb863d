# Document validation on generated vaults, against a deep copy of the same
# document measured in the same run.
tolvane_bench(validate tolvane_core)
