# The crypto module on libcrypto against Botan doing the same work in the same run,
# and the module's signature against libcrypto's own.
tolvane_bench(crypto tolvane_crypto)
target_link_libraries(crypto_bench PRIVATE PkgConfig::BOTAN PkgConfig::LIBCRYPTO)
