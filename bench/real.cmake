morvent_bench(real DEPS morvent_input morvent_platform_http morvent_platform_media morvent_platform PkgConfig::FFMPEG Threads::Threads)
