#include "git/changes/change_list.hpp"

#include <time.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/runtime/run_beside.hpp"
#include "core/white_space.hpp"
#include "git/changes/head_facts.hpp"
#include "git/changes/state_proof.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/snapshot/listed_worktree_tree.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::git {
namespace change_list_detail {

constexpr int kProofAttempts = 3;

std::optional<GitChangeKind> change_kind_from_letter(char letter) {
  switch (letter) {
    case 'A': return GitChangeKind::kAdded;
    case 'M': return GitChangeKind::kModified;
    case 'D': return GitChangeKind::kDeleted;
    case 'R': return GitChangeKind::kRenamed;
    case 'C': return GitChangeKind::kCopied;
    case 'T': return GitChangeKind::kTypeChanged;
    case 'U': return GitChangeKind::kUnmerged;
    default: return std::nullopt;  // "." and anything unknown: that side is unchanged
  }
}

// Splits at the first `count - 1` spaces: the last field is the path,
// which may hold spaces itself. Nothing when there are fewer fields.
std::optional<std::vector<std::string_view>> split_status_fields(std::string_view record, std::size_t count) {
  std::vector<std::string_view> fields;
  fields.reserve(count);
  while (fields.size() + 1 < count) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    fields.push_back(record.substr(0, space));
    record.remove_prefix(space + 1);
  }
  fields.push_back(record);
  return fields;
}

GitChangeEntry tracked_entry(std::string_view letters, std::string_view path) {
  GitChangeEntry entry{.path = std::string(path)};
  if (letters.size() == 2) {
    entry.staged = change_kind_from_letter(letters[0]);
    entry.unstaged = change_kind_from_letter(letters[1]);
  }
  return entry;
}

void count_entries(GitChanges& changes) {
  for (const GitChangeEntry& entry : changes.files) {
    if (entry.staged) ++changes.staged_count;
    if (entry.unstaged) ++changes.unstaged_count;
    if (entry.untracked) ++changes.untracked_count;
    if (entry.conflicted) ++changes.conflicted_count;
  }
}

GitOpError changing_repository_error() {
  return GitOpError{.kind = GitOpErrorKind::kStalePreview,
                    .message = "The repository kept changing while Git was refreshing. Wait for the current writer to "
                               "finish, then refresh again.",
                    .raw = "repository proof changed during three consecutive status reads"};
}

// One attempt's reads between the two proofs; the proof is set by the caller.
Result<GitChanges, GitOpError> read_changes_once(const std::filesystem::path& folder) {
  auto status = run_contained_git(
      {.folder = folder, .args = {"status", "--porcelain=v2", "-z", "--untracked-files=all"}}, kGitReadLimit);
  if (!status.has_value() || status->exit_code != 0) {
    return fail(GitOpError{.kind = GitOpErrorKind::kUnknown,
                           .message = "Couldn't read the working-tree changes.",
                           .raw = "git status --porcelain=v2 failed"});
  }
  GitChanges changes{.is_git_repo = true, .files = parse_porcelain_v2_changes(status->out)};
  changes.head_sha = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  const auto upstream = git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "@{upstream}"});
  if (changes.head_sha) {
    changes.last_commit_subject = git_stdout_trimmed(folder, {"log", "-1", "--format=%s", "HEAD"});
    if (upstream) {
      changes.head_reachable_from_upstream =
          run_git_text(folder, {"merge-base", "--is-ancestor", "HEAD", "@{upstream}"}).success;
    }
  }
  changes.branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  count_entries(changes);
  return changes;
}

// The repository facts of the "# branch." header records of a status
// run with "--branch".
struct BranchHeaders {
  std::optional<std::string> head;    // absent without commits
  std::optional<std::string> branch;  // absent when detached
  bool upstream_contains_head = false;
};

BranchHeaders read_branch_headers(std::string_view output) {
  BranchHeaders headers;
  while (!output.empty()) {
    const auto end = output.find('\0');
    const std::string_view record = output.substr(0, end);
    if (!record.starts_with("# ")) break;  // the headers come first
    if (record.starts_with("# branch.oid ")) {
      const auto oid = record.substr(13);
      if (oid != "(initial)") headers.head = std::string(oid);
    } else if (record.starts_with("# branch.head ")) {
      const auto name = record.substr(14);
      if (name != "(detached)") headers.branch = std::string(name);
    } else if (record.starts_with("# branch.ab ")) {
      // "+<ahead> -<behind>": HEAD is in its upstream when nothing is ahead.
      headers.upstream_contains_head = record.substr(12).starts_with("+0 ");
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return headers;
}

struct HeadCommit {
  std::optional<std::string> id = std::nullopt;
  std::optional<std::string> subject = std::nullopt;
};

// HEAD's id and subject in one run, read after the status; both absent
// without commits.
HeadCommit read_head_commit_and_subject(const std::filesystem::path& folder) {
  const auto run = run_git_text(folder, {"log", "-1", "--format=%H%n%s", "HEAD"});
  if (!run.success || run.stdout_text.empty()) return {};
  const std::string_view text = run.stdout_text;
  const auto end = text.find('\n');
  HeadCommit head{.id = std::string(text.substr(0, end))};
  if (end != std::string_view::npos) {
    const auto subject = trim_white_space(text.substr(end + 1));
    if (!subject.empty()) head.subject = std::string(subject);
  }
  return head;
}

bool written_after(const fs::FileTime& time, const struct timespec& start) {
  return time.seconds > start.tv_sec || (time.seconds == start.tv_sec && time.nanoseconds > start.tv_nsec);
}

// Whether a listed path was written, made, renamed or changed in mode after
// `start`: a writer at work while the attempt ran, whose file may be read in
// the tree at another moment than in the listing. The change time is the
// kernel's own (a modification time can be set to anything) and never runs
// ahead of the real clock, so a file untouched since the attempt began has
// one before it.
bool listed_path_written_since(const RepositoryLayout& layout, const std::vector<GitChangeEntry>& files,
                               const struct timespec& start) {
  const auto written = [&](const std::string& path) {
    const auto stamp = fs::stamp_entry(layout.top_level / path);
    return stamp && written_after(stamp->changed, start);
  };
  return std::ranges::any_of(files, [&](const GitChangeEntry& entry) {
    return written(entry.path) || (entry.original_path && written(*entry.original_path));
  });
}

// One attempt with one status run: the index's mark before it, the status
// with its branch headers, the working tree taken from that listing, HEAD
// read again after it, and the index's mark once more. Nothing when HEAD or
// the index moved meanwhile, or a listed file was written since the attempt
// began.
Result<std::optional<GitChanges>, GitOpError> read_changes_with_one_status(const std::filesystem::path& folder,
                                                                           const RepositoryLayout& layout) {
  struct timespec start {};
  ::clock_gettime(CLOCK_REALTIME, &start);
  // The working tree made from the kept private index while the index's
  // identity is read and the status runs: after one edit, git hashes the
  // file and rebuilds its folders beside them instead of after them.
  auto ahead = rt::run_beside([&layout] { return write_listed_worktree_tree_ahead(layout); });
  QZ_TRY(auto index, read_marked_index_identity(folder, layout.index_file));
  const auto head_files = head_files_signature(layout);
  std::vector<std::string> args(std::begin(kListedStatusArgs), std::end(kListedStatusArgs));
  args.insert(args.begin() + 2, "--branch");
  auto status = run_contained_git({.folder = folder, .args = std::move(args)}, kGitReadLimit);
  if (!status.has_value() || status->exit_code != 0) {
    return fail(GitOpError{.kind = GitOpErrorKind::kUnknown,
                           .message = "Couldn't read the working-tree changes.",
                           .raw = "git status --porcelain=v2 failed"});
  }
  const std::optional<std::string> staged_tree =
      index.identity.starts_with("unmerged:") ? std::nullopt : std::optional<std::string>(index.identity);
  auto working_tree = write_worktree_tree_with_index(layout, status->out, staged_tree, ahead.get());
  if (!working_tree) return fail(worktree_snapshot_error());
  const BranchHeaders headers = read_branch_headers(status->out);
  // HEAD's files unchanged since before the status: HEAD is the one it
  // named. Otherwise git says, and the subject comes with its answer.
  HeadCommit head{.id = headers.head};
  bool head_held = head_files && head_files_signature(layout) == head_files;
  if (head_held && headers.head) {
    head.subject = commit_subject(folder, layout, *headers.head);
  } else if (!head_held && headers.head) {
    head = read_head_commit_and_subject(folder);
    head_held = head.id == headers.head;
  } else if (!head_held) {
    head_held = !git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"}).has_value();
  }
  if (!head_held || mark_index_file(layout.index_file) != index.mark) return std::optional<GitChanges>();

  GitChanges changes{.is_git_repo = true, .files = parse_porcelain_v2_changes(status->out)};
  if (listed_path_written_since(layout, changes.files, start)) return std::optional<GitChanges>();
  changes.head_sha = headers.head;
  changes.branch = headers.branch;
  changes.last_commit_subject = head.subject;
  changes.head_reachable_from_upstream = headers.head && headers.upstream_contains_head;
  count_entries(changes);
  changes.proof = GitStateProof{.head_sha = headers.head,
                                .index_tree_sha = std::move(index.identity),
                                .working_tree_sha = std::move(*working_tree)};
  return std::optional<GitChanges>(std::move(changes));
}

}  // namespace change_list_detail

std::vector<GitChangeEntry> parse_porcelain_v2_changes(std::string_view output) {
  using namespace change_list_detail;
  std::vector<std::string_view> records;
  while (!output.empty()) {
    const auto end = output.find('\0');
    records.push_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  std::vector<GitChangeEntry> entries;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    if (record.size() < 2) continue;
    if (record.starts_with("1 ")) {
      if (auto fields = split_status_fields(record, 9)) entries.push_back(tracked_entry((*fields)[1], (*fields)[8]));
    } else if (record.starts_with("2 ")) {
      auto fields = split_status_fields(record, 10);
      if (!fields) continue;
      GitChangeEntry entry = tracked_entry((*fields)[1], (*fields)[9]);
      // The source path always follows a rename or copy as its own record.
      if (i + 1 < records.size()) entry.original_path = std::string(records[++i]);
      entries.push_back(std::move(entry));
    } else if (record.starts_with("u ")) {
      if (auto fields = split_status_fields(record, 11)) {
        entries.push_back(GitChangeEntry{.path = std::string((*fields)[10]), .conflicted = true});
      }
    } else if (record.starts_with("? ")) {
      entries.push_back(GitChangeEntry{.path = std::string(record.substr(2)), .untracked = true});
    }
  }
  return entries;
}

Result<GitChanges, GitOpError> capture_git_state_proof(const std::filesystem::path& folder,
                                                       const RepositoryLayout& layout) {
  using namespace change_list_detail;
  for (int attempt = 0; attempt < kProofAttempts; ++attempt) {
    QZ_TRY(auto changes, read_changes_with_one_status(folder, layout));
    if (changes) return std::move(*changes);
  }
  return fail(changing_repository_error());
}

Result<GitChanges, GitOpError> capture_git_state_proof(const std::filesystem::path& folder) {
  using namespace change_list_detail;
  if (auto layout = discover_work_tree(folder)) return capture_git_state_proof(folder, *layout);
  // Outside a work tree the two full proofs fail as they always did.
  for (int attempt = 0; attempt < kProofAttempts; ++attempt) {
    QZ_TRY(GitStateProof before, compute_git_state_proof(folder));
    QZ_TRY(GitChanges changes, read_changes_once(folder));
    QZ_TRY(GitStateProof after, compute_git_state_proof(folder));
    if (proof_matches(before, after)) {
      changes.proof = std::move(after);
      return changes;
    }
  }
  return fail(changing_repository_error());
}

Result<GitChanges, GitOpError> load_git_changes(const std::filesystem::path& folder) {
  const auto layout = discover_work_tree(folder);
  if (!layout) return GitChanges{};
  return capture_git_state_proof(folder, *layout);
}

}  // namespace qz::git
