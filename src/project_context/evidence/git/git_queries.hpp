#pragma once
// The git provider's read-only questions to git: one query (its trimmed
// output, or nothing on any failure), the working-tree state of the
// workspace, and the operation a repository is in the middle of. Every run
// goes through the contained runner with a time limit. Blocking.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::project_context {

struct GitQueryOptions {
  // The git to start; the one on the search path when absent.
  std::optional<std::filesystem::path> program = std::nullopt;
  std::chrono::milliseconds query_limit{5000};
  std::chrono::milliseconds status_limit{2000};
  std::chrono::milliseconds log_limit{20000};
};

// The output decoded (ill-formed UTF-8 replaced) and trimmed; nothing when git
// could not run, timed out, exited non-zero or printed nothing.
[[nodiscard]] std::optional<std::string> run_git_query(const std::filesystem::path& root, std::vector<std::string> args,
                                                       const GitQueryOptions& options);

// The whole standard output of a run that exited 0; nothing otherwise.
[[nodiscard]] std::optional<std::string> run_git_read(const std::filesystem::path& root, std::vector<std::string> args,
                                                      std::chrono::milliseconds limit, const GitQueryOptions& options);

inline constexpr std::size_t kWorkingTreePathLimit = 200;

struct WorkingTreeState {
  std::vector<std::string> staged;
  std::vector<std::string> unstaged;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, std::string>> renamed;  // old, new
  std::vector<std::string> untracked;
  std::vector<std::string> conflicted;
  std::optional<std::string> head;
  std::optional<std::string> operation;
  // The status could not be read whole (it failed, or held more paths than kept).
  bool incomplete = false;
};

// "git status --porcelain=v2 -z" of the workspace, at most 200 paths; the
// operation is probed in `git_dir` when the caller already knows it.
[[nodiscard]] WorkingTreeState read_working_tree_state(const std::filesystem::path& root,
                                                       const GitQueryOptions& options,
                                                       const std::optional<std::string>& git_dir = std::nullopt);
// Parses that output (for tests); `limit` paths at most.
[[nodiscard]] WorkingTreeState parse_porcelain_v2(std::string_view output, std::size_t limit);

// Every path of the state once, in the order staged, unstaged, deleted,
// renamed (old, new), untracked; empty ones skipped.
[[nodiscard]] std::vector<std::string> working_tree_paths(const WorkingTreeState& state);

// "rebase", "merge", "cherry_pick", "revert" or "bisect" by the marker files
// of the git folder; nothing when none is there.
[[nodiscard]] std::optional<std::string> detect_git_operation(const std::filesystem::path& git_dir);

}  // namespace qz::project_context
