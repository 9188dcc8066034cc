# Needs the tests' HTTPS server (tests/common), so only with the tests built.
if(TARGET morvent_testcommon)
  morvent_bench(download DEPS morvent_net morvent_pipeline morvent_store morvent_platform_ui morvent_platform_http
                morvent_platform_media morvent_platform morvent_resources morvent_testcommon PkgConfig::OPENSSL
                PkgConfig::MINIZIP PkgConfig::SDL2 PkgConfig::FONTS PkgConfig::CURL PkgConfig::FFMPEG ${CMAKE_DL_LIBS})
  target_include_directories(bench_download PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
