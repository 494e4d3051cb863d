# The exported request function on arbitrary bytes, through the objects the
# shared library links; the target also uses the envelope reader's identifier check.
tolvane_fuzz(request tolvane_platform_impl tolvane_platform_exports)
