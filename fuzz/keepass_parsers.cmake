# The KeePass parsers of untrusted bytes: variant dictionary with KDF
# selection, key-file composition, gunzip with the 64 MiB cap, version-1
# records and files, KDBX files, inner headers and block streams, sealed
# payloads and the XML stage.
tolvane_fuzz(keepass_parsers tolvane_keepass ZLIB::ZLIB)
