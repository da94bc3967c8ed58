orrery_bench(patch DEPS workspace_fs)
