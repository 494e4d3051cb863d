tolvane_fuzz(p256_der tolvane_crypto)
