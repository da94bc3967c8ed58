orrery_bench(region_admission DEPS region_gate orrery_boost OpenSSL::Crypto)
target_compile_options(bench_region_admission PRIVATE -Wno-mismatched-new-delete)
