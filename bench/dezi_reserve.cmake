orrery_bench(dezi_reserve DEPS local_gateway)
