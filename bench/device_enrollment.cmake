# Approving a device into a large registry, against the cryptography it cannot
# skip, in the same run.
tolvane_bench(device_enrollment tolvane_vault)
