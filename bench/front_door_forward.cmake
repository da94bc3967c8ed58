orrery_bench(front_door_forward DEPS local_gateway http_server orrery_boost fmt::fmt)
target_include_directories(bench_front_door_forward PRIVATE ${PROJECT_SOURCE_DIR})
