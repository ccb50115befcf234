#pragma once
// Where the application keeps its files on Linux.
//
// The data directory holds everything durable (the main database, settings,
// panic.log and the data of other subsystems). It is the value of
// QUILLARBOR_APP_DATA_DIR when that is set and not empty, used unchanged;
// otherwise `dev.quillarbor.myapp` in the user's data folder
// ($XDG_DATA_HOME, default ~/.local/share). Every part of the core that needs
// the data directory resolves it with `resolve_app_data_dir`, so the override
// is honoured everywhere.
//
// The log folder is `quillarbor` in the user's state folder ($XDG_STATE_HOME,
// default ~/.local/state). XDG variables holding a relative path are ignored,
// as the XDG rules require.

#include <filesystem>
#include <optional>
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::platform {

inline constexpr const char* kAppDataDirOverrideEnv = "QUILLARBOR_APP_DATA_DIR";
inline constexpr const char* kAppDataDirName = "dev.quillarbor.myapp";
inline constexpr const char* kAppLogDirName = "quillarbor";

// The user's data folder ($XDG_DATA_HOME or $HOME/.local/share); nullopt when
// neither an absolute XDG_DATA_HOME nor an absolute HOME is set.
[[nodiscard]] std::optional<std::filesystem::path> user_data_base_dir();

// The user's data folder joined with `dev.quillarbor.myapp`.
[[nodiscard]] std::optional<std::filesystem::path> default_app_data_dir();

// The override when set and not empty, else the default folder.
[[nodiscard]] std::optional<std::filesystem::path> resolve_app_data_dir();

// $XDG_STATE_HOME/quillarbor, or $HOME/.local/state/quillarbor.
[[nodiscard]] std::optional<std::filesystem::path> app_log_dir();

// Creates `dir` with every missing ancestor; the folders it creates are
// owner-only (0700) because they hold secrets. An existing folder is left as
// it is. Fails with the system error of the first component that could not
// be created (or that exists and is not a directory).
Result<void, IoError> create_private_dirs(const std::filesystem::path& dir);

}  // namespace qz::platform
