morvent_bench(recorder DEPS morvent_video morvent_input morvent_core morvent_platform_ui morvent_platform_http
              morvent_platform_media morvent_platform PkgConfig::FFMPEG PkgConfig::ZLIB PkgConfig::CURL)
