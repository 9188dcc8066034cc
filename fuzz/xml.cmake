fuzz_target(xml DEPS morvent_store morvent_platform)
