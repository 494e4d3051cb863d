# The migration of a legacy vault into a new format-3 vault, against one
# record seal in the same run.
tolvane_bench(vault_migration tolvane_vault)
