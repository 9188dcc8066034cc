morvent_bench(playlist_panel DEPS morvent_app morvent_net morvent_core morvent_engine morvent_audio morvent_pipeline
              morvent_video morvent_input morvent_subtitles morvent_store morvent_skin morvent_platform_ui
              morvent_platform_http morvent_platform_sound morvent_platform_media morvent_platform_bus
              morvent_platform morvent_resources PkgConfig::SDL2 PkgConfig::FFMPEG PkgConfig::CURL
              PkgConfig::DBUS PkgConfig::FONTS)
