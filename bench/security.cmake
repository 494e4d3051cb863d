# The password-health analysis on generated vaults, against writing and
# hashing each item once (about one fingerprint's cost) in the same run.
tolvane_bench(security tolvane_security)
