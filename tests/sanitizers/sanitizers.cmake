# Run-time options and suppressions of the sanitizers are compiled into every program of a
# sanitizer build, so that ctest, the browser tests and a program started by hand all run with the
# same ones, with nothing to set in the environment. An *_OPTIONS variable set at run time still
# adds to or overrides them.

set(MOXEL_SANITIZER_DIR ${CMAKE_CURRENT_LIST_DIR})

function(moxel_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    moxel_collect_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A function built in versions per processor (target_clones) is chosen by an ifunc resolver, which
# the dynamic loader runs before ThreadSanitizer has started; an instrumented resolver crashes
# there, before main. Files that hold such functions are built without ThreadSanitizer.
function(moxel_build_clones_without_tsan)
  file(GLOB_RECURSE sources ${PROJECT_SOURCE_DIR}/src/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} clones REGEX "target_clones")
    if(clones)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${source})
      string(REGEX REPLACE "/.*" "" module ${relative})
      set_source_files_properties(${source} DIRECTORY ${PROJECT_SOURCE_DIR}/src/${module}
                                  PROPERTIES COMPILE_OPTIONS -fno-sanitize=thread SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(moxel_add_sanitizer_defaults)
  if(MOXEL_SANITIZE MATCHES "thread")
    moxel_build_clones_without_tsan()
  endif()
  foreach(kind IN ITEMS lsan tsan)
    set(file ${MOXEL_SANITIZER_DIR}/${kind}.supp)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    string(TOUPPER ${kind} upper)
    set(MOXEL_${upper}_SUPPRESSIONS "${text}")
  endforeach()
  set(defaults ${PROJECT_BINARY_DIR}/sanitizer_defaults.cpp)
  configure_file(${MOXEL_SANITIZER_DIR}/sanitizer_defaults.cpp.in ${defaults} @ONLY)
  moxel_collect_executables(${PROJECT_SOURCE_DIR} programs)
  foreach(program IN LISTS programs)
    target_sources(${program} PRIVATE ${defaults})
  endforeach()
endfunction()
