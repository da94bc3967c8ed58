orrery_bench(search DEPS workspace_fs orrery_testing)
