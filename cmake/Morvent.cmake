# morvent_library(<name> [SOURCES item...] [EXCLUDE file...] DEPS ...): static
# library morvent_<name>. Its sources are the .cpp files below src/<name>/, or,
# with SOURCES, those of each named item (relative to src/): a folder with
# everything below it, a file, or a glob. EXCLUDE leaves files out again.
function(morvent_library name)
  cmake_parse_arguments(A "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    set(A_SOURCES ${name})
  endif()
  set(srcs)
  foreach(item ${A_SOURCES})
    set(path ${PROJECT_SOURCE_DIR}/src/${item})
    if(IS_DIRECTORY ${path})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${path}/*.cpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${path})
    endif()
    list(APPEND srcs ${found})
  endforeach()
  foreach(item ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${PROJECT_SOURCE_DIR}/src/${item})
  endforeach()
  # A program's entry point (main.cpp) is not part of its library.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    return()
  endif()
  add_library(morvent_${name} STATIC ${srcs})
  target_include_directories(morvent_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(morvent_${name} PRIVATE ${A_DEPS})
endfunction()

# morvent_test(<subsystem> DEPS ...): one GoogleTest binary test_<subsystem>
# from tests/<subsystem>/*.cpp.
function(morvent_test name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  set(deps)
  foreach(d ${A_DEPS})
    if(TARGET ${d} OR NOT d MATCHES "^morvent_")
      list(APPEND deps ${d})
    endif()
  endforeach()
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE morvent_testcommon ${deps} GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    MORVENT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVENT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MORVENT_TEST=1" TIMEOUT 300)
endfunction()
