morvent_bench(convert DEPS morvent_video morvent_core morvent_platform PkgConfig::FFMPEG)
