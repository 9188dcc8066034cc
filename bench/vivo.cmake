# The VIVO files come from the tests' builder, so this one needs the tests' helpers.
if(TARGET morvent_testcommon)
  morvent_bench(vivo DEPS morvent_input morvent_testcommon morvent_platform_http morvent_platform_media
                morvent_platform PkgConfig::FFMPEG Threads::Threads)
  target_include_directories(bench_vivo PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
