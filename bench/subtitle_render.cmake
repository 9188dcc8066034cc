morvent_bench(subtitle_render DEPS morvent_subtitles morvent_video morvent_core morvent_store morvent_skin
              morvent_platform_ui morvent_platform morvent_resources PkgConfig::UCHARDET PkgConfig::FONTS PkgConfig::SDL2)
