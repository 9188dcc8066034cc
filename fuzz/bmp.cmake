fuzz_target(bmp DEPS morvent_platform PkgConfig::FONTS PkgConfig::SQLITE3 PkgConfig::CURL PkgConfig::SDL2 Threads::Threads)
