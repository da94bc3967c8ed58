orrery_bench(workflow_canonical DEPS workflow_protocol orrery_protocol nlohmann_json::nlohmann_json OpenSSL::Crypto)
