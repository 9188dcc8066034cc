morvent_bench(convert DEPS morvent_video morvent_platform PkgConfig::FFMPEG)
