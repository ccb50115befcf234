/*
 * Derives the folder's path from the system's temporary directory and the real user id, and hands
 * it out only once the folder check has passed.
 */
#include "git/snapshot/private_temp_folder.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs/safe_open.hpp"

namespace qz::git {

Result<std::filesystem::path, std::string> private_git_temp_folder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // "/tmp" stands in when the system gives no usable temporary directory.
  if (error) base = "/tmp";
  std::filesystem::path folder = base / fmt::format("quillarbor-{}", ::getuid());
  auto ensured = fs::ensure_private_dir(folder, fs::LooseFolder::kRefuse);
  if (!ensured.has_value()) return fail(ensured.error().display());
  return folder;
}

}  // namespace qz::git
