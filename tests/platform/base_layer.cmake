# Fails when the base platform library needs a window-system, sound, font or
# network library: a program such as the uninstaller links it without them.
# Run as: cmake -DNM=<nm> -DARCHIVE=<libmorvent_platform.a> -P base_layer.cmake
execute_process(COMMAND ${NM} -u -C ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[ \t](SDL_|curl_|FT_|Fc[A-Z]|hb_|fribidi_)[A-Za-z0-9_]*" found "${undefined}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "the base platform library uses:${found}")
endif()
