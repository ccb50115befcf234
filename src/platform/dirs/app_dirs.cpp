/*
 * Works out the per-user data and log folders from environment variables and creates folders open
 * only to their owner. The lookups build paths without touching the disk, and nullopt means that
 * no absolute base was found. They read the environment afresh at each call, so nothing is cached
 * between them. create_private_dirs stands apart: it takes the path its caller chose and makes it
 * exist.
 */
#include "platform/dirs/app_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace qz::platform {
namespace {

std::optional<std::filesystem::path> absolute_dir_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// $<xdg_var> when absolute, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_base_dir(const char* xdg_var, const std::filesystem::path& fallback) {
  if (auto xdg = absolute_dir_env(xdg_var)) return xdg;
  if (auto home = absolute_dir_env("HOME")) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_base_dir() {
  return xdg_base_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> default_app_data_dir() {
  auto base = user_data_base_dir();
  if (!base) return std::nullopt;
  return *base / kAppDataDirName;
}

std::optional<std::filesystem::path> resolve_app_data_dir() {
  // Unlike the XDG variables, the override may be relative; such a path is then resolved against
  // the working directory.
  if (const char* value = std::getenv(kAppDataDirOverrideEnv); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
  return default_app_data_dir();
}

std::optional<std::filesystem::path> app_log_dir() {
  auto base = xdg_base_dir("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
  if (!base) return std::nullopt;
  return *base / kAppLogDirName;
}

Result<void, IoError> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    // These parts need no mkdir but still join `current`: "/a/../b" creates /a, then /b.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int error = errno;
    // EEXIST is also reported for a plain file or a link, so stat decides. It follows links, so a
    // link to a folder passes.
    if (error != EEXIST) return fail(IoError::from_errno(error));
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) return fail(IoError::from_errno(errno));
    if (!S_ISDIR(info.st_mode)) return fail(IoError::from_errno(ENOTDIR));
  }
  return {};
}

}  // namespace qz::platform
