# The passkey provider: the assertion through the exported function against
# the crypto module's signature alone, and the provider query's walk of a large
# vault against one pass looking up the members it reads.
tolvane_bench(passkey tolvane_platform_impl tolvane_platform_exports tolvane_items)
