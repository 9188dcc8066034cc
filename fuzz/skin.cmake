fuzz_target(skin DEPS morvent_skin morvent_store morvent_core morvent_platform_ui morvent_platform
            morvent_resources)
fuzz_target(skin_archive DEPS morvent_skin morvent_store morvent_core morvent_platform_ui
            morvent_platform morvent_resources)
