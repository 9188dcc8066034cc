morvent_bench(xml DEPS morvent_store morvent_platform)
