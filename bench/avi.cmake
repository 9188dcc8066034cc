morvent_bench(avi DEPS morvent_input morvent_platform PkgConfig::FFMPEG PkgConfig::CURL Threads::Threads)
