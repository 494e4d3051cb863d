# Whole vaults opened, created and saved, in core and through the exported
# functions of the shared library, against what they are made of in the same run.
tolvane_bench(vault_lifecycle tolvane_platform tolvane_vault)
