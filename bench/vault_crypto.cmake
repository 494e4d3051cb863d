# Records, resealing and the credential wrap of format-3 vaults, against the
# primitives they are made of and Debian's argon2 program, in the same run.
tolvane_bench(vault_crypto tolvane_vault)
