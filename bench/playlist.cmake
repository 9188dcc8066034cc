morvent_bench(playlist DEPS morvent_store morvent_platform PkgConfig::FFMPEG)
