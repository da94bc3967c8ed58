orrery_bench(ordered_json DEPS orrery_protocol nlohmann_json::nlohmann_json)
