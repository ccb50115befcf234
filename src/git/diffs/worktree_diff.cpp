/*
 * Shows what a worktree changed since it split from the project's HEAD, uncommitted and untracked
 * files included. read_worktree_diff collects entries from two git listings, then takes each old
 * side from the base commit and each new side from disk. Disk reads go through read_worktree_side,
 * which confines the path to the worktree before read_file_prefix opens it. A side that can't be
 * read stays empty, and the file is still listed.
 */
#include "git/diffs/worktree_diff.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/utf8.hpp"
#include "git/history/diff_listing.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace worktree_diff_detail {

struct WorktreeEntry {
  char status;
  std::string old_path;
  std::string new_path;
};

// Compares whole path components, so "/a/wt2" is not inside "/a/wt", while the root counts as
// inside itself. Both paths must already be canonical, since links and ".." are not resolved here.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  const auto [root_end, candidate_at] = std::ranges::mismatch(root, candidate);
  return root_end == root.end();
}

// At most `limit` bytes of a regular file: the display keeps only the first
// 200,000 and needs one more to know it cut, so a huge file is never read
// whole.
std::optional<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  auto fd = fs::open_no_follow(path, O_RDONLY);
  if (!fd.has_value()) return std::nullopt;
  struct stat info {};
  // The type is checked on the open descriptor, so it describes the very file that is read below.
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  // read may return fewer bytes than asked, so it repeats until the limit or the end of the file;
  // an interrupted call is retried.
  while (filled < limit) {
    const auto got = ::read(fd->get(), bytes.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// The bytes of the worktree's side of `relative`, or nothing when it cannot
// be read safely inside the worktree.
std::optional<std::string> read_worktree_side(const std::filesystem::path& worktree, const std::string& relative) {
  const std::filesystem::path path(relative);
  // An absolute path would replace the root when joined below, so it is refused here.
  if (path.empty() || path.has_root_path()) return std::nullopt;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  const auto root = std::filesystem::canonical(worktree, error);
  if (error) return std::nullopt;
  const auto joined = root / path;
  // Resolving the parent first catches a linked folder along the way that leads out of the
  // worktree.
  const auto parent = std::filesystem::canonical(joined.parent_path(), error);
  if (error || !is_inside(root, parent)) return std::nullopt;
  const auto status = std::filesystem::symlink_status(joined, error);
  if (error) return std::nullopt;
  // A link is shown as its target's path, which is also what git stores for it. This must come
  // before the canonical call below, which would follow the link.
  if (std::filesystem::is_symlink(status)) {
    const auto target = std::filesystem::read_symlink(joined, error);
    if (error) return std::nullopt;
    return to_valid_utf8(target.string());
  }
  const auto resolved = std::filesystem::canonical(joined, error);
  if (error || !is_inside(root, resolved)) return std::nullopt;
  // With 200,001 bytes decode_diff_text sees that the limit was passed and marks the text
  // truncated; a file of exactly 200,000 bytes stays unmarked.
  return read_file_prefix(resolved, kMaxDiffSideBytes + 1);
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
  // Without shared history the project's HEAD itself becomes the base.
  const std::string base =
      git_stdout_trimmed(worktree, {"merge-base", "--end-of-options", *project_head, "HEAD"}).value_or(*project_head);

  // NUL-separated listings of git's bytes: paths are never quoted, trimmed
  // away or decoded before the sides are read with them.
  std::vector<WorktreeEntry> entries;
  std::set<std::string> listed;
  // With only one revision given, git compares it with the files on disk, so committed and
  // uncommitted changes appear together.
  const GitListing tracked =
      run_git_listing(worktree, {"diff", "--name-status", "-M", "-z", "--end-of-options", base, "--"});
  for (const auto& line : parse_name_status_z(tracked.success ? tracked.bytes : std::string())) {
    if (line.status.empty() || line.path.empty()) continue;
    listed.insert(line.path);
    entries.push_back({line.status[0], line.old_path.value_or(line.path), line.path});
  }
  const GitListing untracked = run_git_listing(worktree, {"ls-files", "--others", "--exclude-standard", "-z", "--"});
  for (auto& path : split_nul_fields(untracked.success ? untracked.bytes : std::string())) {
    // A path from the tracked listing keeps its entry and status there and isn't added a second
    // time.
    if (!listed.insert(path).second) continue;
    entries.push_back({'A', path, path});
  }

  GitDiffResult result{.base_sha = base};
  for (const auto& entry : entries) {
    // Checked before the sides are read, so entries past the 50th cost no git run or file read.
    if (result.files.size() == kMaxDiffFiles) {
      result.truncated = true;
      break;
    }
    GitDiffFile file{.path = to_valid_utf8(entry.new_path), .status = std::string(1, entry.status)};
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
