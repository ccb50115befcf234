#pragma once
// AppPaths: every folder the application keeps files in, resolved once at
// start-up from the environment and registered as managed state. Nothing
// else reads QUILLARBOR_APP_DATA_DIR, the XDG folder variables or TMPDIR.
//
// - data: QUILLARBOR_APP_DATA_DIR when set and not empty, used unchanged;
//   otherwise `dev.quillarbor.myapp` in the user's data folder
//   ($XDG_DATA_HOME, default ~/.local/share). Holds everything durable (the
//   main database, settings, panic.log).
// - state: `quillarbor` in the user's state folder ($XDG_STATE_HOME, default
//   ~/.local/state); with the override, `state` in the data folder, so that
//   instances on different data folders never write one log. The log file
//   lives here.
// - user_state: `quillarbor` in the user's state folder whatever the
//   override: the diagnostic logs live in its `logs`, outside every data
//   folder, so the interface's lines of every instance are found in one place.
// - config: `quillarbor` in the user's configuration folder
//   ($XDG_CONFIG_HOME, default ~/.config); not moved by the override.
// - runtime: `quillarbor` in $XDG_RUNTIME_DIR.
// XDG variables (and HOME) holding a relative path are ignored, as the XDG
// rules require. Resolution only reads the environment; nothing is created.

#include <filesystem>
#include <functional>
#include <optional>

namespace qz::platform {

inline constexpr const char* kAppDataDirOverrideEnv = "QUILLARBOR_APP_DATA_DIR";
inline constexpr const char* kAppDataDirName = "dev.quillarbor.myapp";
inline constexpr const char* kAppStateDirName = "quillarbor";
// The state folder's name inside an overridden data folder.
inline constexpr const char* kOverrideStateDirName = "state";
inline constexpr const char* kAppConfigDirName = "quillarbor";
inline constexpr const char* kMainDatabaseFileName = "quillarbor.db";
// The diagnostic logs' folder in the temp folder when there is no user state folder.
inline constexpr const char* kTempDiagnosticLogDirName = "Quillarbor";

struct AppPaths {
  // The user's data folder, where older data folder names are migrated from.
  std::optional<std::filesystem::path> user_data;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> state;
  std::optional<std::filesystem::path> user_state;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> runtime;
  // $TMPDIR when absolute, else /tmp.
  std::filesystem::path temp;

  // data/quillarbor.db
  [[nodiscard]] std::optional<std::filesystem::path> database() const;
  // The folder of the log file: the state folder.
  [[nodiscard]] std::optional<std::filesystem::path> log_dir() const { return state; }
  // user_state/logs; without a user state folder, temp/Quillarbor, a shared
  // place that is used only when it is a folder of ours at 0700.
  [[nodiscard]] std::filesystem::path diagnostic_log_dir() const;
  [[nodiscard]] bool is_diagnostic_log_dir_shared() const { return !user_state.has_value(); }
};

// Reads one environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

[[nodiscard]] AppPaths resolve_app_paths(const EnvironmentLookup& getenv);
// From the process environment.
[[nodiscard]] AppPaths resolve_app_paths();

}  // namespace qz::platform
