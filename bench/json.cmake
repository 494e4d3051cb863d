tolvane_bench(json tolvane_json Boost::json)
