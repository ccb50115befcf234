/*
 * Works out what a session changed by running git in its workspace and merging the listings into
 * one map keyed by normalized path. The folder is resolved first, then a base tree is chosen, and
 * tracked changes, untracked files and conflicts follow in that order, since the later steps check
 * what the earlier ones stored. Ignored files go last, into a separate list that skips paths
 * already in the map. A failed tracked or untracked listing ends the scan with an error, while a
 * failed conflict or ignored listing counts as empty.
 */
#include "git/scan/session_change_scan.hpp"

#include <array>
#include <map>
#include <set>
#include <system_error>

#include "core/utf8.hpp"
#include "git/history/diff_listing.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_containment.hpp"

namespace qz::git {
namespace session_change_scan_detail {

// Generated and tool folders whose ignored files are not worth listing.
constexpr std::array<std::string_view, 15> kIgnoredNoiseSegments = {
    ".git",   "venv",      ".venv",  ".next",    ".nuxt",       "node_modules", "target",     ".turbo",
    ".cache", "coverage",  ".angular", ".DS_Store", "__pycache__", ".svelte-kit", ".quillarbor",
};

struct ScanEntry {
  SessionChangeStatus status;
  std::optional<std::string> old_path;
};

using ChangeMap = std::map<std::string, ScanEntry>;

// Takes only the first character of git's status, because renames and copies carry a similarity
// score: "R087" arrives here as 'R'. The caller passes a space for an empty status, which ends as
// kUnknown.
SessionChangeStatus status_from_letter(char letter) {
  switch (letter) {
    case 'A': return SessionChangeStatus::kAdded;
    case 'M': return SessionChangeStatus::kModified;
    case 'D': return SessionChangeStatus::kDeleted;
    case 'R': return SessionChangeStatus::kRenamed;
    case 'C': return SessionChangeStatus::kCopied;
    case 'U': return SessionChangeStatus::kUnmerged;
    case 'T': return SessionChangeStatus::kTypeChanged;
    default: return SessionChangeStatus::kUnknown;
  }
}

// The "^{tree}" suffix lets the revision be a commit or a tree, as both peel to a tree id.
// "--end-of-options" keeps a revision that begins with "-" from being read as an option.
std::optional<std::string> resolve_tree_for_scan(const std::filesystem::path& folder, const std::string& revision) {
  return git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", revision + "^{tree}"});
}

// A worktree path is accepted only through the containment check against the project. Otherwise
// the project folder itself must be a directory whose canonical path is valid UTF-8.
Result<std::filesystem::path, std::string> resolve_workspace(const SessionWorkspace& workspace) {
  if (workspace.worktree_path) {
    return check_isolated_checkout_containment(workspace.project_path, *workspace.worktree_path);
  }
  std::error_code error;
  if (!std::filesystem::is_directory(workspace.project_path, error)) {
    return fail("Session workspace does not exist: " + workspace.project_path);
  }
  auto canonical = std::filesystem::canonical(workspace.project_path, error);
  if (error) return fail("Cannot resolve session workspace: " + error.message());
  if (!is_valid_utf8(canonical.string())) return fail(std::string("Session workspace path is not valid UTF-8"));
  return canonical;
}

// A recorded base that no longer resolves falls through to the computed one instead of failing.
// Without isolation that is HEAD's tree, so only uncommitted work shows as changed.
std::optional<std::string> resolve_base_tree(const std::filesystem::path& folder, const SessionWorkspace& workspace) {
  if (workspace.base_tree_sha) {
    if (auto tree = resolve_tree_for_scan(folder, *workspace.base_tree_sha)) return tree;
  }
  if (workspace.isolation != "worktree") return resolve_tree_for_scan(folder, "HEAD");
  const auto project_head = git_stdout_trimmed(workspace.project_path, {"rev-parse", "HEAD"});
  if (!project_head) return std::nullopt;
  // The merge base keeps the project's later commits out of the result: if the checkout branched
  // at B and the project has since moved to C, the base is B. Without a merge base, the project's
  // HEAD is used.
  const auto merge_base = git_stdout_trimmed(folder, {"merge-base", "--end-of-options", *project_head, "HEAD"});
  return resolve_tree_for_scan(folder, merge_base.value_or(*project_head));
}

// Adds a path unless the map is full; a refused path marks the scan cut.
void add_if_room(ChangeMap& changes, std::string path, ScanEntry entry, bool& truncated) {
  // A path already in the map is replaced even when the map is full, since that does not make it
  // grow.
  if (auto found = changes.find(path); found != changes.end()) {
    found->second = std::move(entry);
  } else if (changes.size() < kMaxScanEntries) {
    changes.emplace(std::move(path), std::move(entry));
  } else {
    truncated = true;
  }
}

// Compares whole components at any depth: "src/target/x.o" is noise, "src/targets/x.o" is not.
bool is_noise_path(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    for (const auto noise : kIgnoredNoiseSegments) {
      if (part == noise) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace session_change_scan_detail

// Rebuilds the path component by component, so "a//b/./c/" gives "a/b/c", while "./a" and "a/../b"
// give nothing.
std::optional<std::string> normalize_scan_path(std::string_view bytes) {
  std::string text = to_valid_utf8(bytes);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.starts_with('/') || text.find('\0') != std::string::npos) return std::nullopt;
  std::string joined;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    // Advanced before the checks below, so that a skipped component still moves the loop on.
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    if (part == ".." || part == ".git") return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

Result<SessionChangeManifest, std::string> scan_session_workspace_changes(const std::string& session_id,
                                                                          const SessionWorkspace& workspace) {
  using namespace session_change_scan_detail;
  QZ_TRY(const auto folder, resolve_workspace(workspace));
  SessionChangeManifest manifest{.session_id = session_id};
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return manifest;
  manifest.base_tree_sha = resolve_base_tree(folder, workspace);

  ChangeMap changes;
  // With no base tree to compare with, each tracked file counts as added.
  if (!manifest.base_tree_sha) {
    QZ_TRY(std::string listed, run_git_checked(folder, {"ls-files", "-z", "--cached", "--", "."}));
    for (const auto& raw : split_nul_fields(listed)) {
      if (auto path = normalize_scan_path(raw)) {
        add_if_room(changes, std::move(*path), {SessionChangeStatus::kAdded, std::nullopt}, manifest.truncated);
      }
    }
  } else {
    // Diffing a tree against the working tree covers the session's commits and its uncommitted
    // edits together. "--relative" gives paths from the workspace folder, matching the ls-files
    // output.
    QZ_TRY(std::string diffed, run_git_checked(folder, {"diff", "--relative", "--name-status", "-z", "-M", "-C",
                                                        "--end-of-options", *manifest.base_tree_sha, "--", "."}));
    for (const auto& line : parse_name_status_z(diffed)) {
      auto path = normalize_scan_path(line.path);
      if (!path) continue;
      ScanEntry entry{status_from_letter(line.status.empty() ? ' ' : line.status[0]), std::nullopt};
      // An old path that cannot be normalized is dropped, but the change itself stays listed.
      if (line.old_path) entry.old_path = normalize_scan_path(*line.old_path);
      add_if_room(changes, std::move(*path), std::move(entry), manifest.truncated);
    }
  }

  std::set<std::string> core_written;
  std::error_code canonical_error;
  const auto canonical_folder = std::filesystem::weakly_canonical(folder, canonical_error);
  for (const auto& file : workspace.core_written_files) {
    // Turns an absolute path into the relative, "/"-separated form the listings are compared in:
    // "/w/a/../b.txt" under "/w" becomes "b.txt". Paths outside the workspace begin with ".." and
    // are left out.
    const auto relative =
        file.lexically_normal().lexically_relative(canonical_error ? folder : canonical_folder).generic_string();
    if (!relative.empty() && !relative.starts_with("..")) core_written.insert(relative);
  }
  QZ_TRY(std::string untracked, run_git_checked(folder, {"ls-files", "-z", "--others", "--exclude-standard", "--", "."}));
  for (const auto& raw : split_nul_fields(untracked)) {
    auto path = normalize_scan_path(raw);
    // A path the tracked listing already holds keeps its status and old path.
    if (!path || changes.contains(*path) || core_written.contains(*path)) continue;
    add_if_room(changes, std::move(*path), {SessionChangeStatus::kAdded, std::nullopt}, manifest.truncated);
  }

  // Best effort: a failed conflict listing adds nothing.
  const auto conflicted = run_git_checked(folder, {"diff", "--relative", "--name-only", "-z", "--diff-filter=U", "--", "."});
  for (const auto& raw : split_nul_fields(conflicted.value_or(""))) {
    auto path = normalize_scan_path(raw);
    if (!path) continue;
    if (auto found = changes.find(*path); found != changes.end()) {
      // Only the status changes; an old path found by the diff is kept.
      found->second.status = SessionChangeStatus::kUnmerged;
    } else if (changes.size() < kMaxScanEntries) {
      changes.emplace(std::move(*path), ScanEntry{SessionChangeStatus::kUnmerged, std::nullopt});
    }
  }

  const auto ignored = run_git_checked(
      folder, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory", "--", "."});
  std::set<std::string> present;
  for (const auto& raw : split_nul_fields(ignored.value_or(""))) {
    // "--directory" folds a wholly ignored folder into one entry ending in "/", so skipping those
    // leaves single files only.
    if (raw.ends_with('/') || raw.ends_with('\\')) continue;
    auto path = normalize_scan_path(raw);
    if (!path || is_noise_path(*path) || changes.contains(*path) || present.contains(*path) ||
        core_written.contains(*path)) {
      continue;
    }
    // Checked after the filters, so exactly kMaxScanEntries files do not mark the scan cut; the
    // next one that qualifies does. This limit is separate from the map's.
    if (manifest.present.size() == kMaxScanEntries) {
      manifest.truncated = true;
      break;
    }
    present.insert(*path);
    manifest.present.push_back(std::move(*path));
  }

  // The map iterates in byte order of its keys, which gives the manifest its sorted changes.
  for (auto& [path, entry] : changes) manifest.changes.push_back({path, std::move(entry.old_path), entry.status});
  return manifest;
}

}  // namespace qz::git
