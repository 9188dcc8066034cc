morvent_bench(convert DEPS morvent_video morvent_platform_ui morvent_platform PkgConfig::FFMPEG)
