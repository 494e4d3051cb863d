tolvane_bench(url tolvane_security tolvane_url)
target_compile_definitions(url_bench PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
