orrery_bench(pairing_seal DEPS local_gateway OpenSSL::Crypto)
