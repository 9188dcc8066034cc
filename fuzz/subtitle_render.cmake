# The renderer's tag and layout path: parsed entries, and raw entry text with
# any control codes, drawn into small frames at several times.
fuzz_target(subtitle_render DEPS morvent_subtitles morvent_video morvent_core morvent_store morvent_skin
            morvent_platform_ui morvent_platform morvent_resources PkgConfig::UCHARDET PkgConfig::FONTS PkgConfig::SDL2)
