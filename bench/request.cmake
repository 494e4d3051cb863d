# Requests through the exported functions of the shared library itself.
tolvane_bench(request tolvane_platform)
