orrery_bench(js_json DEPS local_gateway_js nlohmann_json::nlohmann_json)
