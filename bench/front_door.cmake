orrery_bench(front_door DEPS local_gateway http_server orrery_boost fmt::fmt)
target_include_directories(bench_front_door PRIVATE ${PROJECT_SOURCE_DIR})
