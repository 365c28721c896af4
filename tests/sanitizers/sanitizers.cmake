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

function(moxel_add_sanitizer_defaults)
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
