/*
 * Resolves the configuration directory from the environment on every call, trying XDG_CONFIG_HOME
 * first and HOME second; an unset, empty or relative value falls through to the next choice.
 */
#include "platform/shell/path_service.hpp"

#include <cstdlib>

namespace qz::shell {

std::optional<std::filesystem::path> app_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    std::filesystem::path base(xdg);
    if (base.is_absolute()) return base / kAppConfigDirName;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::filesystem::path base(home);
    if (base.is_absolute()) return base / ".config" / kAppConfigDirName;
  }
  return std::nullopt;
}

}  // namespace qz::shell
