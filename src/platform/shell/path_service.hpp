#pragma once
// The shell's path service: the application configuration directory,
// `quillarbor` in the user's configuration folder ($XDG_CONFIG_HOME, default
// ~/.config). It does not follow the data-directory override. An
// XDG_CONFIG_HOME holding a relative path is ignored, as the XDG rules require.

#include <filesystem>
#include <optional>

namespace qz::shell {

inline constexpr const char* kAppConfigDirName = "quillarbor";

// Nothing when neither an absolute XDG_CONFIG_HOME nor an absolute HOME is set.
[[nodiscard]] std::optional<std::filesystem::path> app_config_dir();

}  // namespace qz::shell
