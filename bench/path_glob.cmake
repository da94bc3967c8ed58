orrery_bench(path_glob DEPS workspace_fs)
