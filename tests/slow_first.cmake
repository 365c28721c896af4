# Read by ctest once a test binary's cases are listed (moxel_tests_list holds them): the cases that
# start the whole program, a virtual display or a keyring, or wait on a folder that does not answer,
# are given a cost, and ctest starts the costliest first, so a parallel run is not left waiting on
# one of them at its end. ctest's own record of past times orders the rest.
set(moxel_slow_patterns
  "^HeadlessRunTest\\." "^MainWindowTest\\." "^NativeWindowsTest\\." "^WindowMenuTest\\." "^ClipboardOnDisplay\\."
  "^SecretServicePasswordStore\\." "^LocalServerTest\\.Trickling" "^AutoRescansTest\\." "^FolderStatesTest\\."
  "^FolderSuggestionsTest\\.ANewSearch" "^ScanRunTest\\.AFolderThatDoesNotAnswer" "^ImportStateTest\\.AVanished"
  "^VideoAnalysis\\." "^WorkerLoopTest\\." "^ItemAnalysisTest\\.")
foreach(moxel_test IN LISTS moxel_tests_list)
  foreach(moxel_pattern IN LISTS moxel_slow_patterns)
    if(moxel_test MATCHES "${moxel_pattern}")
      set_tests_properties("${moxel_test}" PROPERTIES COST 100)
      break()
    endif()
  endforeach()
endforeach()
