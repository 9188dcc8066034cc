# Fails when the uninstaller program needs FFmpeg, libcurl or the player's
# engine: it links the files, the registry and its dialogs, nothing more.
# Run as: cmake -DREADELF=<readelf> -DNM=<nm> -DPROGRAM=<morvent-uninstall> -P links_only.cmake
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\[lib(avcodec|avformat|avutil|swscale|swresample|avfilter|curl|minizip|z)\\.so[^]]*\\]"
       needed "${dynamic}")
if(needed)
  message(FATAL_ERROR "the uninstaller needs:${needed}")
endif()
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "morvent::(PlayerCore|MediaBackEnd|AviFile|VideoPresenter|AudioOutput|Playlist|XmlDocument|install::Associate|install::RunInstall)[A-Za-z:]*"
       found "${symbols}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "the uninstaller carries the player's:${found}")
endif()
