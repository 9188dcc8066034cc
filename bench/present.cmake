morvent_bench(present DEPS morvent_video morvent_core morvent_store morvent_platform PkgConfig::SDL2)
