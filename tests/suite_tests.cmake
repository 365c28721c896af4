# Read by ctest in a test binary's folder (moxel_suite_tests in CMakeLists.txt sets the variables):
# one ctest test per GoogleTest suite of the binary, or per few short suites. Each process of a
# sanitized binary spends seconds loading before its first case, so a suite's cases share one
# process instead of one each; only the cases of a suite of long ones run apart, so that they can
# run side by side.
# The listing is made again only when the binary, this file or the settings are newer than it.
#
# moxel_binary, moxel_prefix, moxel_workdir, moxel_runner, moxel_listing, moxel_properties and the
# file that set them, moxel_settings;
# moxel_slow_cases (slow_first.cmake): the known long cases, each with about its seconds;
# moxel_bounded_suites (bounded_suites.cmake): suites with a time bound of their own.
if(NOT EXISTS "${moxel_binary}")
  add_test("${moxel_prefix}NOT_BUILT" "${moxel_binary}")
  return()
endif()

set(stale FALSE)
foreach(source IN ITEMS "${moxel_binary}" "${CMAKE_CURRENT_LIST_FILE}" "${CMAKE_CURRENT_LIST_DIR}/slow_first.cmake"
                       "${CMAKE_CURRENT_LIST_DIR}/bounded_suites.cmake" "${moxel_settings}")
  if(NOT EXISTS "${moxel_listing}" OR "${source}" IS_NEWER_THAN "${moxel_listing}")
    set(stale TRUE)
  endif()
endforeach()
if(stale)
  execute_process(COMMAND "${moxel_binary}" --gtest_list_tests
    WORKING_DIRECTORY "${moxel_workdir}" OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listed TIMEOUT 300)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${moxel_binary} could not list its cases (${listed}):\n${listing}${listing_errors}")
  endif()
  include("${CMAKE_CURRENT_LIST_DIR}/slow_first.cmake")
  include("${CMAKE_CURRENT_LIST_DIR}/bounded_suites.cmake")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    # "Suite.  # TypeParam = int" or "  Case  # GetParam() = 2": the comment is not part of the name.
    string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
    if(line MATCHES "^  +([^ ].*)$")
      set(case "${CMAKE_MATCH_1}")
      if(suite STREQUAL "")
        continue()
      endif()
      set(cost 1)
      set(rest ${moxel_slow_cases})
      while(rest)
        list(POP_FRONT rest pattern seconds)
        if("${moxel_prefix}${suite}.${case}" MATCHES "${pattern}")
          set(cost ${seconds})
          break()
        endif()
      endwhile()
      math(EXPR "cost_${suite}" "${cost_${suite}} + ${cost}")
      list(APPEND "cases_${suite}" "${case}" ${cost})
    elseif(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      # Suites named *ByHand need what no test may fetch (a real model): a developer runs them by hand
      # with --gtest_filter='*ByHand.*'; ctest leaves them out rather than count them as skipped.
      if(suite MATCHES "ByHand$" OR suite MATCHES "^DISABLED_")
        set(suite "")
      else()
        list(APPEND suites "${suite}")
        set("cost_${suite}" 0)
        set("cases_${suite}" "")
      endif()
    endif()
  endforeach()
  string(REPLACE ";" " " properties "${moxel_properties}")
  set(script "")
  macro(moxel_add_run name filter cost)
    string(APPEND script
      "add_test([=[${moxel_prefix}${name}]=] \"${moxel_runner}\" \"${moxel_binary}\" [=[--gtest_filter=${filter}]=])\n"
      "set_tests_properties([=[${moxel_prefix}${name}]=] PROPERTIES WORKING_DIRECTORY \"${moxel_workdir}\" "
      "SKIP_RETURN_CODE 77 COST ${cost} ${properties} ${ARGN})\n")
  endmacro()
  # Short suites share a process, a few at a time, named "SuiteA+SuiteB+…": on a small machine the
  # loading of hundreds of processes was a fifth of the whole run.
  set(group_names "")
  set(group_filter "")
  set(group_cost 0)
  macro(moxel_add_group)
    if(group_names)
      moxel_add_run("${group_names}" "${group_filter}" ${group_cost})
    endif()
    set(group_names "")
    set(group_filter "")
    set(group_cost 0)
  endmacro()
  foreach(suite IN LISTS suites)
    set(bound "")
    set(rest ${moxel_bounded_suites})
    while(rest)
      list(POP_FRONT rest pattern seconds)
      if("${suite}" MATCHES "${pattern}")
        set(bound ${seconds})
        break()
      endif()
    endwhile()
    # A suite with a time bound of its own runs alone under it. A suite of long cases would be the
    # last to end of a parallel run: its cases run apart.
    if(bound)
      moxel_add_run("${suite}" "${suite}.*" ${cost_${suite}} TIMEOUT ${bound})
    elseif(cost_${suite} GREATER_EQUAL 150)
      set(rest ${cases_${suite}})
      while(rest)
        list(POP_FRONT rest case cost)
        moxel_add_run("${suite}.${case}" "${suite}.${case}" ${cost})
      endwhile()
    elseif(cost_${suite} GREATER_EQUAL 15)
      moxel_add_run("${suite}" "${suite}.*" ${cost_${suite}})
    else()
      if(group_names)
        string(APPEND group_names "+")
        string(APPEND group_filter ":")
      endif()
      string(APPEND group_names "${suite}")
      string(APPEND group_filter "${suite}.*")
      math(EXPR group_cost "${group_cost} + ${cost_${suite}}")
      if(group_cost GREATER_EQUAL 30)
        moxel_add_group()
      endif()
    endif()
  endforeach()
  moxel_add_group()
  file(WRITE "${moxel_listing}" "${script}")
endif()
include("${moxel_listing}")
