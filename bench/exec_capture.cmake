orrery_bench(exec_capture DEPS process_exec orrery_boost)
