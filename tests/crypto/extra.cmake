# The Wycheproof tables are read with the project's JSON reader.
target_link_libraries(crypto_tests PRIVATE tolvane_json)
