# organization.list, tag.rename and tag.merge with their commit and tag-undo
# snapshot on a generated vault of 100,000 tagged items, against baselines
# measured in the same run.
tolvane_bench(organization tolvane_items tolvane_platform_impl)
