orrery_bench(lease_store DEPS local_gateway)
