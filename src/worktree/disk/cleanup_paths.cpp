/*
 * Judges the path text first and asks the file system only about entries whose relative path and
 * name already qualify.
 */
#include "worktree/disk/cleanup_paths.hpp"

#include <system_error>

#include <fmt/core.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/share/env_files.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::worktree {

bool is_shared_env_file(const std::filesystem::path& project, const std::filesystem::path& workspace,
                       const std::filesystem::path& entry) {
  // Works on text alone and resolves no links: with workspace /w, /w/a/.env gives a/.env, while
  // /x/.env gives ../x/.env, which the loop below refuses.
  const auto relative = entry.lexically_relative(workspace);
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part.empty() || part == "." || part == ".." || part == "/") return false;
  }
  const std::string name = relative.filename().string();
  if (!is_env_file_name(name)) return false;
  auto same = is_same_file(entry, project / relative);
  return same.has_value() && *same;
}

}  // namespace qz::worktree
