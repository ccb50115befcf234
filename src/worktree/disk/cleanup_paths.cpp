#include "worktree/disk/cleanup_paths.hpp"

#include <system_error>

#include <fmt/core.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::worktree {

Result<std::filesystem::path, std::string> resolve_git_common_dir(const std::filesystem::path& checkout) {
  if (!is_valid_utf8(checkout.native())) return fail(std::string("Git workspace path is not valid UTF-8"));
  std::string output;
  if (auto facts = git::scoped_repository_facts(checkout)) {
    output = facts->common_dir.native();
  } else if (auto layout = git::discover_work_tree(checkout)) {
    // A checkout's root answers from its kept layout while its ".git" entry
    // is the same one; only a folder git cannot place is asked on its own,
    // so that its refusal is git's.
    output = layout->common_dir.native();
  } else {
    QZ_TRY(output, git::run_git_checked(checkout, {"rev-parse", "--git-common-dir"}));
  }
  if (!is_valid_utf8(output)) return fail(std::string("Git common directory is not valid UTF-8"));
  const std::string_view trimmed = trim_white_space(output);
  if (trimmed.empty()) return fail(std::string("Git did not report a common repository directory"));
  std::filesystem::path common(trimmed);
  if (common.is_relative()) common = checkout / common;
  std::error_code error;
  auto canonical = std::filesystem::canonical(common, error);
  if (error) return fail(fmt::format("Cannot resolve Git common directory: {}", error.message()));
  return canonical;
}

bool is_shared_env_file(const std::filesystem::path& project, const std::filesystem::path& workspace,
                       const std::filesystem::path& entry) {
  const auto relative = entry.lexically_relative(workspace);
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part.empty() || part == "." || part == ".." || part == "/") return false;
  }
  const std::string name = relative.filename().string();
  if (name != ".env" && !name.starts_with(".env.")) return false;
  auto same = is_same_file(entry, project / relative);
  return same.has_value() && *same;
}

}  // namespace qz::worktree
