morvent_bench(filters DEPS morvent_video morvent_core morvent_platform_ui morvent_platform)
# FFmpeg's equivalents run in the same binary when libavfilter's headers are there.
pkg_check_modules(AVFILTER QUIET IMPORTED_TARGET libavfilter)
if(AVFILTER_FOUND)
  target_link_libraries(bench_filters PRIVATE PkgConfig::AVFILTER PkgConfig::FFMPEG)
  target_compile_definitions(bench_filters PRIVATE MORVENT_HAVE_AVFILTER=1)
endif()
