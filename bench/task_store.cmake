orrery_bench(task_store DEPS task_store orrery_testing nlohmann_json::nlohmann_json fmt::fmt)
