# Compiles files into the binary as module resources. morvent_embed_resources(
# <target> OUTPUT <cpp> ENTRIES name1 file1 name2 file2 ...) generates a .cpp
# with one byte array per file and a lookup table by name.
function(morvent_embed_resources target)
  cmake_parse_arguments(A "" "OUTPUT" "ENTRIES" ${ARGN})
  set(files)
  list(LENGTH A_ENTRIES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 1 ${last} 2)
    list(GET A_ENTRIES ${i} f)
    list(APPEND files ${f})
  endforeach()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${A_OUTPUT} "-DENTRIES=${A_ENTRIES}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    COMMENT "Embedding resources into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${A_OUTPUT})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
