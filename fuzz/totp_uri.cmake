tolvane_fuzz(totp_uri tolvane_import)
