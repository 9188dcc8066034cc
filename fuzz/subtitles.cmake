# One target per family of subtitle formats, each with a corpus of its own;
# the first byte of an input picks the format within the family.
set(subtitle_deps morvent_subtitles morvent_skin morvent_platform morvent_resources)
fuzz_target(subtitles_lines SOURCE subtitles.cpp DEPS ${subtitle_deps}
            DEFINES "MORVENT_SUBTITLE_FORMATS=kMicroDvd,kMpl2,kDks,kJacoSub")
fuzz_target(subtitles_ssa SOURCE subtitles.cpp DEPS ${subtitle_deps} DEFINES "MORVENT_SUBTITLE_FORMATS=kSsa")
fuzz_target(subtitles_tags SOURCE subtitles.cpp DEPS ${subtitle_deps}
            DEFINES "MORVENT_SUBTITLE_FORMATS=kSubRip,kSami,kRealText")
fuzz_target(subtitles_vobsub SOURCE subtitles.cpp DEPS ${subtitle_deps} DEFINES "MORVENT_SUBTITLE_FORMATS=kVobSub")
