/*
 * Builds the per-user paths from environment variables read anew on each call, without touching
 * the file system.
 */
#include "agents/user_folders.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace qz::agents {

std::optional<std::filesystem::path> user_home_dir() {
  const char* home = std::getenv("HOME");
  // Testing the first character rejects an empty HOME as well as a relative one.
  if (home == nullptr || *home != '/') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> user_quillarbor_dir() {
  auto home = user_home_dir();
  if (!home) return std::nullopt;
  return *home / ".quillarbor";
}

std::filesystem::path rorarazivo_sessions_dir() {
  if (const char* root = std::getenv("QUILLARBOR_HOME"); root != nullptr && is_valid_utf8(root)) {
    return std::filesystem::path(root) / "rorarazivo-sessions";
  }
  // Without a usable home the result is /tmp/.quillarbor/rorarazivo-sessions.
  auto home = user_home_dir().value_or(std::filesystem::path("/tmp"));
  return home / ".quillarbor" / "rorarazivo-sessions";
}

}  // namespace qz::agents
