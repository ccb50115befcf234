#include "git/diffs/worktree_diff.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/utf8.hpp"
#include "git/history/diff_listing.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {
namespace worktree_diff_detail {

struct WorktreeEntry {
  char status;
  std::string old_path;
  std::string new_path;
};

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  const auto [root_end, candidate_at] = std::ranges::mismatch(root, candidate);
  return root_end == root.end();
}

// The bytes of the worktree's side of `relative`, or nothing when it cannot
// be read safely inside the worktree.
std::optional<std::string> read_worktree_side(const std::filesystem::path& worktree, const std::string& relative) {
  const std::filesystem::path path(relative);
  if (path.empty() || path.has_root_path()) return std::nullopt;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  const auto root = std::filesystem::canonical(worktree, error);
  if (error) return std::nullopt;
  const auto joined = root / path;
  const auto parent = std::filesystem::canonical(joined.parent_path(), error);
  if (error || !is_inside(root, parent)) return std::nullopt;
  const auto status = std::filesystem::symlink_status(joined, error);
  if (error) return std::nullopt;
  if (std::filesystem::is_symlink(status)) {
    const auto target = std::filesystem::read_symlink(joined, error);
    if (error) return std::nullopt;
    return to_valid_utf8(target.string());
  }
  const auto resolved = std::filesystem::canonical(joined, error);
  if (error || !is_inside(root, resolved)) return std::nullopt;
  auto bytes = fs::read_file(resolved, {.no_follow = true});
  if (!bytes.has_value()) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace worktree_diff_detail

GitDiffResult read_worktree_diff(const std::filesystem::path& project, const std::filesystem::path& worktree) {
  using namespace worktree_diff_detail;
  if (git_stdout_trimmed(project, {"rev-parse", "--is-inside-work-tree"}) != "true" ||
      git_stdout_trimmed(worktree, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return {};
  }
  const auto project_head = git_stdout_trimmed(project, {"rev-parse", "HEAD"});
  if (!project_head) return {};
  const std::string base =
      git_stdout_trimmed(worktree, {"merge-base", "--end-of-options", *project_head, "HEAD"}).value_or(*project_head);

  // NUL-separated listings: paths are never quoted or trimmed away.
  std::vector<WorktreeEntry> entries;
  std::set<std::string> listed;
  const auto tracked = run_git_raw(worktree, {"diff", "--name-status", "-M", "-z", "--end-of-options", base, "--"});
  for (const auto& line : parse_name_status_z(tracked.value_or(""))) {
    if (line.status.empty() || line.path.empty()) continue;
    listed.insert(line.path);
    entries.push_back({line.status[0], line.old_path.value_or(line.path), line.path});
  }
  const auto untracked = run_git_raw(worktree, {"ls-files", "--others", "--exclude-standard", "-z", "--"});
  for (auto& path : split_nul_fields(untracked.value_or(""))) {
    if (!listed.insert(path).second) continue;
    entries.push_back({'A', path, path});
  }

  GitDiffResult result{.base_sha = base};
  for (const auto& entry : entries) {
    if (result.files.size() == kMaxDiffFiles) {
      result.truncated = true;
      break;
    }
    GitDiffFile file{.path = entry.new_path, .status = std::string(1, entry.status)};
    const auto take = [&file](const std::optional<DiffText>& side, std::string& into) {
      if (!side) return;
      into = side->content;
      file.binary = file.binary || side->binary;
      file.truncated = file.truncated || side->truncated;
    };
    if (entry.status != 'A') take(read_file_at_revision(worktree, base, entry.old_path), file.old_content);
    if (entry.status != 'D') {
      const auto bytes = read_worktree_side(worktree, entry.new_path);
      take(bytes ? std::optional<DiffText>(decode_diff_text(*bytes)) : std::nullopt, file.new_content);
    }
    result.files.push_back(std::move(file));
  }
  return result;
}

}  // namespace qz::git
