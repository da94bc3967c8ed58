orrery_bench(local_service DEPS orrery_client client_access orrery_boost nlohmann_json::nlohmann_json fmt::fmt)
target_include_directories(bench_local_service PRIVATE ${PROJECT_SOURCE_DIR})
