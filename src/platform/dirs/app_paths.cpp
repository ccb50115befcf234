/*
 * Builds one AppPaths value from an environment lookup supplied by the caller, so the same rules
 * work on the process environment or on any other set of variables. A missing base passes through
 * `joined` as nullopt, so a folder that cannot be placed stays empty without stopping the rest.
 * The override affects only data and state. The temp folder has a value in every case, which is
 * why diagnostic_log_dir can return a plain path.
 */
#include "platform/dirs/app_paths.hpp"

#include <cstdlib>

namespace qz::platform {
namespace {

std::optional<std::filesystem::path> absolute_dir_from(const EnvironmentLookup& getenv, const char* name) {
  const char* value = getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// $<xdg_var> when absolute, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_base_dir(const EnvironmentLookup& getenv, const char* xdg_var,
                                                  const std::filesystem::path& fallback) {
  if (auto xdg = absolute_dir_from(getenv, xdg_var)) return xdg;
  if (auto home = absolute_dir_from(getenv, "HOME")) return *home / fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> joined(std::optional<std::filesystem::path> base, const char* name) {
  if (!base) return std::nullopt;
  return *base / name;
}

}  // namespace

std::optional<std::filesystem::path> AppPaths::database() const { return joined(data, kMainDatabaseFileName); }

// With XDG_STATE_HOME=/s this gives /s/quillarbor/logs; with no usable state base and no TMPDIR,
// /tmp/Quillarbor.
std::filesystem::path AppPaths::diagnostic_log_dir() const {
  if (user_state) return *user_state / "logs";
  return temp / kTempDiagnosticLogDirName;
}

AppPaths resolve_app_paths(const EnvironmentLookup& getenv) {
  AppPaths paths;
  // user_data and user_state must be filled before the override is tested, because the branch
  // without it derives data and state from them.
  paths.user_data = xdg_base_dir(getenv, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
  paths.user_state =
      joined(xdg_base_dir(getenv, "XDG_STATE_HOME", std::filesystem::path(".local") / "state"), kAppStateDirName);
  if (const char* value = getenv(kAppDataDirOverrideEnv); value != nullptr && *value != '\0') {
    paths.data = std::filesystem::path(value);
    // Two instances on two data folders must not share one log file.
    paths.state = *paths.data / kOverrideStateDirName;
  } else {
    paths.data = joined(paths.user_data, kAppDataDirName);
    paths.state = paths.user_state;
  }
  paths.config = joined(xdg_base_dir(getenv, "XDG_CONFIG_HOME", ".config"), kAppConfigDirName);
  // There is no fallback under HOME here: without an absolute XDG_RUNTIME_DIR the runtime folder
  // stays empty.
  paths.runtime = joined(absolute_dir_from(getenv, "XDG_RUNTIME_DIR"), kAppStateDirName);
  paths.temp = absolute_dir_from(getenv, "TMPDIR").value_or("/tmp");
  return paths;
}

AppPaths resolve_app_paths() {
  return resolve_app_paths([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

}  // namespace qz::platform
