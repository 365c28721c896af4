# Suites that once never ended, each with the seconds after which ctest fails it: a return of the
# fault then fails the run instead of holding it for the half hour every other test may take. The
# bound is far above what the suite takes on a slow machine under a sanitizer; no case measures time.
# Each such suite runs as a test of its own (suite_tests.cmake), so the bound is its alone.
set(moxel_bounded_suites
  "^FaceClusteringTies$" 120
  "^HeadlessRegroupingTest$" 300
  "^HeadlessLongStatementTest$" 300
)
