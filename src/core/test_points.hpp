// Fixed points for tests that must act while a job of the program is known to be at one step,
// however fast or slow the machine is. A test turns one on with a variable of the environment; the
// program says on standard error, in a line starting "[test] ", when it reaches the point. They are
// compiled only into the test and debug builds (MOXEL_TEST_POINTS); elsewhere each does nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moxel::core {

// Each variable is declared in core/environment.hpp; the first two hold paths separated by ':'.
//
// MOXEL_PAUSE_BEFORE_PUBLISHING, folders: a temporary of ours (".moxel-….part") in one of them or
// below stops the whole program with SIGSTOP just before it takes its final name, after
// "[test] paused before publishing {path}". A test waiting for the stop then knows a written
// temporary is there.
//
// MOXEL_HOLD_SOURCE_READ, files: while one of them is there, the read of an import source waits,
// after the walk found its files and before any is stored, between "[test] holding {what} while
// {file} is there" and "[test] {what} goes on". The rest of the program goes on answering meanwhile.
//
// MOXEL_HOLD_REGROUPING, files: while one of them is there, a regrouping of faces by the analysis
// waits, after it read the faces and before it plans their groups, between "[test] holding the
// regrouping of faces while {file} is there" and "[test] the regrouping of faces goes on".
//
// MOXEL_HOLD_LIBRARY_UPDATE, files: while one of them is there, an update of the library file to
// this version waits after its first step, between "[test] holding the update of the library while
// {file} is there" and "[test] the update of the library goes on".
// MOXEL_HOLD_LONG_STATEMENTS, files: while one of them is there, a statement of the library that
// runs long (past the point where it first asks whether the program is stopping) waits inside
// SQLite, holding its connection, between "[test] holding a long statement of the library while
// {file} is there" and "[test] a long statement of the library goes on": it stands for a count or
// a read over a very large library.
//
// MOXEL_WINDOW_WATCH, a file of script: every page of the program's windows runs it once its
// document is parsed, and WebKit writes what the pages log to their console on standard error, so
// a test of a real window reads what that page shows and where, as the window lays it out.

// Whether this build has the points; without them the variables are not read.
bool test_points_built();

void pause_before_publishing(const std::filesystem::path& temporary);
// `what` names the job in the log lines; the hold also ends when `stop` is asked.
void hold_source_read(std::string_view what, const std::atomic<bool>& stop);
// The hold ends when `stop` is asked as well.
void hold_regrouping(const std::atomic<bool>& stop);
void hold_library_update();
// The hold ends when `stop` is asked as well.
void hold_long_statement(const std::atomic<bool>& stop);
// The script of MOXEL_WINDOW_WATCH, or nothing when it is not set or cannot be read.
std::optional<std::string> window_watch_script();

}  // namespace moxel::core
