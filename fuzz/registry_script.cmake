fuzz_target(registry_script DEPS morvent_net morvent_pipeline morvent_store morvent_platform_media morvent_platform
            PkgConfig::OPENSSL PkgConfig::MINIZIP)
