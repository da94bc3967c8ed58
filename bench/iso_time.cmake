orrery_bench(iso_time DEPS region_gate fmt::fmt)
