# The known long cases (whole-library runs, the whole program, a virtual display or a keyring, a
# folder that does not answer), each with about its seconds in the sanitizer build; any other case
# counts one. A suite's cost is the sum of its cases' (suite_tests.cmake), and ctest starts the
# costliest first, so a parallel run is not left waiting on one of them at its end. A clean build
# folder has no record of past times, so these are what order its first run; ctest's own record
# orders the runs after it.
set(moxel_slow_cases
  "^sanitized\\.LibraryRunTest\\.EveryRealSample" 150
  "^HeadlessRunTest\\.KilledJobs" 240
  "^HeadlessRunTest\\.EndingARun" 90
  "^HeadlessRunTest\\." 40
  "^MainWindowTest\\." 40
  "^NativeWindowsTest\\." 40
  "^sanitized\\.LibraryRunTest\\." 35
  "^SchemaTest\\.EachStep" 35
  "^WindowMenuTest\\." 35
  "^WholeLibraryListingsTest\\.TooMany" 30
  "^ImportStateTest\\.EachImportJob" 25
  "^ExportLargeZipTest\\." 180
  "^ZipListing\\.Refuses" 20
  "^release\\.LibraryRunTest\\." 20
  "^ClipboardOnDisplay\\." 20
  "^JpegCopies\\." 15
  "^PlaceCommandsTest\\.PlaceFor" 15
  "^UndoCommandsTest\\.Random" 15
  "^MosaicCommandsTest\\." 12
  "^LocalServerTest\\.AStream" 12
  "^OneDriveLinkTest\\.AFileOver" 12
  "^SecretService" 10
  "^LocalServerTest\\.Trickling" 10
  "^AutoRescansTest\\." 10
  "^FolderStatesTest\\." 10
  "^FolderSuggestionsTest\\.ANewSearch" 10
  "^ScanRunTest\\.AFolderThatDoesNotAnswer" 10
  "^ImportStateTest\\.AVanished" 10
  "^VideoAnalysis\\." 10
  "^WorkerLoopTest\\." 10
  "^ItemAnalysisTest\\." 10)
