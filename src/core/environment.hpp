// Every environment variable the program reads, declared once here, and the one place that reads
// them. Two kinds: the desktop's own (the home folder, the runtime folder, PATH, …), read as any
// program reads them; and the MOXEL_ ones, which tests and benchmarks set to point a run at stand-ins
// and local servers. A MOXEL_ variable changes what the run does without anything on screen, so
// the run says at start, in its log, each one that is set and what it replaces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moxel::core {

enum class EnvUse : std::uint8_t {
  Desktop = 0,  // the desktop's own; never logged
  Test = 1,     // set by tests and benchmarks; logged at start when set
};

struct EnvVariable {
  std::string_view name;
  EnvUse use = EnvUse::Desktop;
  // What the variable replaces or does, as the start log says it; for one that stands in for a
  // setting, the key's own declaration says so and this stays empty.
  std::string_view effect = {};
  // A secret's value is never written to the log, only that it is set.
  bool secret = false;
  // Read only by the fixed points of the test and debug builds (core/test_points.hpp).
  bool test_points_only = false;
  // Set but empty, it still has an effect of its own (for every other variable, empty is unset).
  bool empty_is_a_value = false;
};

// The desktop's own.
inline constexpr EnvVariable kEnvHome{"HOME"};
inline constexpr EnvVariable kEnvUser{"USER"};  // names the user's folders under /media and /run/media
inline constexpr EnvVariable kEnvPath{"PATH"};  // where child programs are looked for
inline constexpr EnvVariable kEnvRuntimeDir{"XDG_RUNTIME_DIR"};
inline constexpr EnvVariable kEnvConfigHome{"XDG_CONFIG_HOME"};
inline constexpr EnvVariable kEnvDataHome{"XDG_DATA_HOME"};
inline constexpr EnvVariable kEnvLocalAppData{"LOCALAPPDATA"};
// The synced OneDrive folders a OneDrive client names.
inline constexpr EnvVariable kEnvOneDriveConsumer{"OneDriveConsumer"};
inline constexpr EnvVariable kEnvOneDrive{"OneDrive"};
// This computer's name, written into the sync folder's marks.
inline constexpr EnvVariable kEnvComputerName{"COMPUTERNAME"};
inline constexpr EnvVariable kEnvHostName{"HOSTNAME"};

// Set by tests and benchmarks.
inline constexpr EnvVariable kEnvDataDir{"MOXEL_DATA_DIR", EnvUse::Test,
                                         "replaces the default data folder (a --data-dir option goes before it)"};
inline constexpr EnvVariable kEnvUiDir{"MOXEL_UI_DIR", EnvUse::Test,
                                       "replaces the built front end found beside the program"};
inline constexpr EnvVariable kEnvStandins{"MOXEL_STANDINS", EnvUse::Test,
                                          "replaces the desktop facilities it names (or all) with recording stand-ins"};
inline constexpr EnvVariable kEnvStandinMailRoutes{
    "MOXEL_STANDIN_MAIL_ROUTES",
    EnvUse::Test,
    "replaces the routes the mail programs' stand-in answers as working (compose,draft)",
    false,
    false,
    true};
// The stand-ins of settings (core/setting_keys.hpp names each beside its key).
inline constexpr EnvVariable kEnvAskUrl{"MOXEL_ASK_URL", EnvUse::Test};
inline constexpr EnvVariable kEnvMailCaFile{"MOXEL_MAIL_CA_FILE", EnvUse::Test};
inline constexpr EnvVariable kEnvModelTable{"MOXEL_MODEL_TABLE", EnvUse::Test};
inline constexpr EnvVariable kEnvOnnxRuntimeLibrary{"MOXEL_ONNXRUNTIME_LIBRARY", EnvUse::Test};
// The fixed points tests wait for (core/test_points.hpp says what each does).
inline constexpr EnvVariable kEnvPauseBeforePublishing{
    "MOXEL_PAUSE_BEFORE_PUBLISHING", EnvUse::Test,
    "stops the program just before a file it writes below these folders takes its name", false, true};
inline constexpr EnvVariable kEnvHoldSourceRead{"MOXEL_HOLD_SOURCE_READ", EnvUse::Test,
                                                "holds the read of an import source while one of these files is there",
                                                false, true};
inline constexpr EnvVariable kEnvHoldRegrouping{"MOXEL_HOLD_REGROUPING", EnvUse::Test,
                                                "holds a regrouping of faces while one of these files is there", false,
                                                true};
inline constexpr EnvVariable kEnvHoldLibraryUpdate{
    "MOXEL_HOLD_LIBRARY_UPDATE", EnvUse::Test,
    "holds an update of the library file after its first step while one of these files is there", false, true};
inline constexpr EnvVariable kEnvStatementCosts{
    "MOXEL_STATEMENT_COSTS", EnvUse::Test,
    "writes what every database statement of the run cost to this file when the run ends", false, true};
inline constexpr EnvVariable kEnvHoldLongStatements{
    "MOXEL_HOLD_LONG_STATEMENTS", EnvUse::Test,
    "holds every long statement of the library while one of these files is there", false, true};
inline constexpr EnvVariable kEnvWindowWatch{"MOXEL_WINDOW_WATCH", EnvUse::Test,
                                             "makes every page of the windows run this script", false, true};

// All of them: the program reads no other.
inline constexpr std::array kEnvVariables{
    kEnvHome,
    kEnvUser,
    kEnvPath,
    kEnvRuntimeDir,
    kEnvConfigHome,
    kEnvDataHome,
    kEnvLocalAppData,
    kEnvOneDriveConsumer,
    kEnvOneDrive,
    kEnvComputerName,
    kEnvHostName,
    kEnvDataDir,
    kEnvUiDir,
    kEnvStandins,
    kEnvStandinMailRoutes,
    kEnvAskUrl,
    kEnvMailCaFile,
    kEnvModelTable,
    kEnvOnnxRuntimeLibrary,
    kEnvPauseBeforePublishing,
    kEnvHoldSourceRead,
    kEnvHoldRegrouping,
    kEnvHoldLongStatements,
    kEnvWindowWatch,
    kEnvStatementCosts,
    kEnvHoldLibraryUpdate,
};

// The variable's value when it is set, empty or not.
std::optional<std::string> env_value(const EnvVariable& variable);
// The variable's value when it is set and not empty: an empty one counts as unset.
std::optional<std::string> env_text(const EnvVariable& variable);

// A look-up of the environment that a caller can be handed in place of this process's own; an
// empty value counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const EnvVariable& variable)>;
// This process's environment, through env_text.
EnvLookup process_environment();
// This process's environment as it is set, through env_value: an empty value is a value.
EnvLookup process_environment_as_set();

// The whole environment of this process as NAME=VALUE entries, for a child program's.
std::vector<std::string> environment_entries();

// The start log's lines: one per test variable of `variables` that is set, with its value (never a
// secret's, nor the user part of an address in it) and what it replaces; an empty one that counts
// as unset is said to be so. `read` gives a variable's value as it is set, empty or not. Desktop
// variables are left out.
std::vector<std::string> test_variable_lines(std::span<const EnvVariable> variables, const EnvLookup& read);
// Writes those lines for every variable the program reads, as this process has them.
void log_test_variables();

}  // namespace moxel::core
