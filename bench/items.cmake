# Item listing with a search, list entries, item.update with its commit and
# item.trash of every item, on generated vaults, against baselines measured in
# the same run.
tolvane_bench(items tolvane_items)
