# attachment.add and attachment.read of 25 MiB through the exported function,
# and a save of a vault holding 60 MiB of attachments, against the work any
# implementation must do in the same run.
tolvane_bench(attachments tolvane_platform tolvane_vault)
