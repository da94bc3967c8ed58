orrery_bench(patch DEPS workspace_fs orrery_testing)
