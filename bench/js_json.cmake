orrery_bench(js_json DEPS base nlohmann_json::nlohmann_json)
