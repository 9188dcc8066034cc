fuzz_target(avi DEPS morvent_input morvent_platform PkgConfig::CURL Threads::Threads)
