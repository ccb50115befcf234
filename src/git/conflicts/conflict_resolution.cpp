/*
 * Settles one conflicted path by having git check out or remove a side, or by writing edited text
 * into the file, and then staging the outcome. apply_conflict_resolution is the entry point: it
 * takes the lock, verifies the proof, lists the path's unmerged stages, and hands over to
 * keep_side or save_manual_resolution. The stage list decides whether a kept side is checked out
 * or, when that side has no entry, removed. A failing step returns at once and undoes nothing done
 * before it. The state returned at the end is read while the lock is still held.
 */
#include "git/conflicts/conflict_resolution.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

#include "core/white_space.hpp"
#include "git/conflicts/conflict_file_versions.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/paths/repo_entry.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/worktree_list_entry.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::git {

namespace {

GitOpError resolution_failure(GitOpErrorKind kind, std::string message, std::string raw) {
  return GitOpError{kind, std::move(message), std::move(raw)};
}

GitOpError not_in_project(const std::string& file) {
  return resolution_failure(GitOpErrorKind::kInvalidName, "That file isn't part of this project.", file);
}

// Paths reach git as literal pathspecs: a conflicted "*.txt" names itself only.
GitTextOutput run_resolution_git(const std::filesystem::path& folder, GitArgs args) {
  // The option belongs to git itself rather than to a subcommand, so it has to stand in front of
  // "add", "rm" or "checkout".
  args.insert(args.begin(), "--literal-pathspecs");
  return run_git_text(folder, args);
}

// The add replaces the path's unmerged stages with a single entry made from the working-tree file,
// so that file must already hold the final content.
Result<void, GitOpError> stage_resolved_file(const std::filesystem::path& folder, const std::string& file) {
  auto added = run_resolution_git(folder, {"add", "--", file});
  if (!added.success) {
    return fail(resolution_failure(GitOpErrorKind::kUnknown, "Couldn't mark the file as resolved.", added.stderr_text));
  }
  return {};
}

// `stage` is 2 for ours or 3 for theirs, and `stages` holds what the index lists for this path.
// With stage 2 and stages {1, 3}, ours has no entry and the file is removed; with {1, 2, 3} its
// version is checked out and staged.
Result<void, GitOpError> keep_side(const std::filesystem::path& folder, const std::string& file, int stage,
                                   const std::set<int>& stages) {
  if (!stages.contains(stage)) {
    // That side deleted the file: removing it is the resolution (and stages itself).
    auto removed = run_resolution_git(folder, {"rm", "-f", "-q", "--", file});
    if (!removed.success) {
      return fail(resolution_failure(GitOpErrorKind::kUnknown, "Couldn't remove the file.", removed.stderr_text));
    }
    return {};
  }
  // Checking out a side writes the working-tree file but leaves the index entries unmerged, so the
  // path stays in conflict until the add that follows.
  auto checked_out = run_resolution_git(folder, {"checkout", stage == 2 ? "--ours" : "--theirs", "--", file});
  if (!checked_out.success) {
    return fail(
        resolution_failure(GitOpErrorKind::kUnknown, "Couldn't apply that version of the file.", checked_out.stderr_text));
  }
  return stage_resolved_file(folder, file);
}

// An absent content is refused, while a present but empty one goes through and saves an empty
// file. The checks come before the write, so a refusal by one of them leaves the file and the
// index as they were.
Result<void, GitOpError> save_manual_resolution(const std::filesystem::path& folder, const std::string& file,
                                                const std::optional<std::string>& content) {
  if (!content) {
    return fail(resolution_failure(GitOpErrorKind::kUnknown, "Nothing to save - the edited content is missing.",
                                   "missing manual resolution content"));
  }
  // The limit counts bytes, not characters, and exactly 200,000 is still accepted.
  if (content->size() > kMaxManualResolutionBytes) {
    return fail(resolution_failure(GitOpErrorKind::kUnknown,
                                   "This resolution is too big to save here - keep one side, or resolve it in your "
                                   "editor.",
                                   fmt::format("manual resolution payload was {} bytes", content->size())));
  }
  // The entry is an opened parent directory plus a bare name. The stat and the write below both
  // start from that directory, so replacing a folder on the path in the meantime doesn't send them
  // to another place.
  auto entry = open_repo_entry(folder, file);
  if (!entry.has_value()) {
    switch (entry.error().fault) {
      case RepoEntryError::Fault::kRoot:
        return fail(resolution_failure(GitOpErrorKind::kUnknown,
                                       "Couldn't inspect the project before saving the resolution.", entry.error().text));
      case RepoEntryError::Fault::kParent:
        return fail(resolution_failure(GitOpErrorKind::kUnknown,
                                       "Couldn't inspect that file before saving the resolution.", entry.error().text));
      // These two faults leave the switch and share the refusal after it, the same one a path that
      // isn't plain gets.
      case RepoEntryError::Fault::kNoName:
      case RepoEntryError::Fault::kOutside:
        break;
    }
    return fail(not_in_project(file));
  }
  // Stays empty when the stat fails, for instance because the file is gone from the working tree,
  // or when the entry isn't a regular file. The writer then gets no mode to keep.
  std::optional<mode_t> mode;
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW the stat would describe the link's target, and the link test below
  // could never match.
  if (::fstatat(entry->parent.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) {
      return fail(resolution_failure(GitOpErrorKind::kUnknown,
                                     "Resolve this symbolic link in your editor, then refresh Source Control.", file));
    }
    // This measures the file already on disk, apart from the check on the incoming text: a
    // 300,000-byte file is refused even if the edit is ten bytes long.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxManualResolutionBytes) {
      return fail(resolution_failure(GitOpErrorKind::kUnknown,
                                     "This file is too big to hand-edit here - keep one side, or resolve it in your "
                                     "editor.",
                                     file));
    }
    // The edited file keeps its permission bits (an executable script stays one).
    if (S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  }
  if (auto written = fs::write_file_atomically_at(entry->parent.get(), entry->name, *content, mode);
      !written.has_value()) {
    // The detail is the system's own reason ("Is a directory"), not the
    // writer's internal step on its temporary file.
    return fail(conflict_save_error(written.error().io.display()));
  }
  return stage_resolved_file(folder, file);
}

}  // namespace

// A line such as "100644 <id> 2", a tab and the path adds 2. A file changed on both sides has
// three such lines and yields {1, 2, 3}; an empty listing yields an empty set.
std::set<int> parse_unmerged_stages(std::string_view listing) {
  std::set<int> stages;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    // A last line without a newline still counts, and `start` then moves past the end and stops
    // the loop.
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    // The path after the tab may contain spaces and digits, so it is cut off before fields are
    // counted. Without a tab the whole line is kept.
    line = line.substr(0, line.find('\t'));
    // "<mode> <object> <stage>"
    int field = 0;
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && is_white_space(static_cast<unsigned char>(line[at]))) ++at;
      std::size_t word_end = at;
      while (word_end < line.size() && !is_white_space(static_cast<unsigned char>(line[word_end]))) ++word_end;
      if (word_end == at) break;
      if (++field == 3) {
        std::string_view word = line.substr(at, word_end - at);
        // An unsigned 8-bit decimal: one leading "+" allowed, no sign
        // otherwise, nothing above 255.
        if (word.starts_with('+')) word.remove_prefix(1);
        unsigned stage = 0;
        auto [rest, error] = std::from_chars(word.data(), word.data() + word.size(), stage);
        // from_chars stops at the first character that isn't a digit, so `rest` must have reached
        // the end: "+2" gives 2, while "2x", "256" and a lone "+" add nothing.
        if (error == std::errc() && rest == word.data() + word.size() && !word.empty() && stage <= 255) {
          stages.insert(static_cast<int>(stage));
        }
        break;
      }
      at = word_end;
    }
  }
  return stages;
}

Result<MergeConflictState, GitOpError> apply_conflict_resolution(const std::filesystem::path& folder,
                                                                 const std::string& file, const std::string& resolution,
                                                                 const std::optional<std::string>& content,
                                                                 const MergeConflictProof& expected) {
  if (!is_plain_conflict_path(file)) return fail(not_in_project(file));
  auto lock = lock_worktree_lifecycle(folder);
  if (!lock.has_value()) {
    return fail(resolution_failure(GitOpErrorKind::kUnknown,
                                   "Couldn't safely reserve this repository for conflict resolution.", lock.error()));
  }
  // Verified after the lock is held, so another writer that takes the same lock can't change the
  // merge between this check and the write.
  QZ_TRY(MergeConflictState verified, verify_merge_proof(folder, expected));
  // The match is by exact spelling: "a/./b" counts as a plain path, but git lists that file as
  // "a/b", so it is refused here.
  if (std::ranges::find(verified.conflicted_files, file) == verified.conflicted_files.end()) {
    return fail(resolution_failure(GitOpErrorKind::kUnknown, "That file doesn't need resolving.", file));
  }
  const auto listing = run_git_raw(folder, {"--literal-pathspecs", "ls-files", "-u", "--", file}).value_or("");
  const auto stages = parse_unmerged_stages(listing);
  // A failed ls-files run was turned into an empty listing above, so it ends here too instead of
  // being taken for a side that deleted the file.
  if (stages.empty()) {
    return fail(resolution_failure(GitOpErrorKind::kStalePreview,
                                   "That conflict changed. Refresh Source Control before resolving it.", file));
  }
  if (resolution == "ours" || resolution == "theirs") {
    QZ_TRY_VOID(keep_side(folder, file, resolution == "ours" ? 2 : 3, stages));
  } else if (resolution == "manual") {
    QZ_TRY_VOID(save_manual_resolution(folder, file, content));
  } else {
    return fail(
        resolution_failure(GitOpErrorKind::kUnknown, R"(Pick "ours", "theirs", or "manual".)", resolution));
  }
  // Staging changed the index, so `expected` is now out of date; the next write needs the proof
  // carried by this state.
  return read_merge_conflict_state(folder);
}

}  // namespace qz::git
