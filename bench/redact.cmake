orrery_bench(redact DEPS diagnostic_redact)
