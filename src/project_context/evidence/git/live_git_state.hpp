#pragma once
// The workspace as git sees it now: branch, HEAD, the operation in progress,
// the paths that differ from HEAD and a fingerprint of each path the caller
// cares about, summed up in one number (the live-state generation) that
// changes with the uncommitted content and is 0 for a clean tree.
//
// Git runs in the workspace itself, so a session worktree reports its own
// state, not the main checkout's; its paths are made workspace-relative and
// paths outside the workspace are dropped. Reading never fails: what cannot
// be read stays empty, gets a "pc:" marker in the generation, or sets
// `partial`. Nothing is cached between calls. Blocking.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/guarded.hpp"

namespace qz::project_context {

struct ContextScope;

// The branch and HEAD alone (the HEAD poll's signature needs no more).
struct LiveGitHead {
  bool is_git = false;
  std::optional<std::string> branch;  // none when detached
  std::optional<std::string> head;    // none before the first commit
};

[[nodiscard]] LiveGitHead read_live_git_head(const std::string& workspace_path, std::chrono::milliseconds limit);

inline constexpr std::size_t kLiveFingerprintLimit = 200;

struct LiveGitState {
  std::string project_key;
  std::string workspace_key;
  std::vector<std::string> staged;
  std::vector<std::string> unstaged;  // unmerged paths too
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, std::string>> renames;  // from, to
  std::vector<std::string> untracked;                         // only when asked for, exclusions dropped
  std::vector<std::string> unreadable_requested;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<std::string> operation;  // "rebase", "merge", "cherry_pick", "revert", "bisect"
  std::map<std::string, std::string> fingerprints;
  std::int64_t index_generation = 0;
  std::int64_t live_state_generation = 0;
  bool is_git = false;
  bool detached = false;
  bool partial = true;

  // Staged, unstaged, deleted, each rename's sides, untracked: each path once.
  [[nodiscard]] std::vector<std::string> changed_paths() const;
};

struct LiveGitRequest {
  std::string project_key = {};
  std::string workspace_key = {};
  std::filesystem::path workspace_path = {};
  bool is_git = false;
  std::vector<std::string> requested_paths = {};
  bool include_untracked = false;
  std::size_t max_fingerprinted = kLiveFingerprintLimit;
  std::int64_t index_generation = 0;
  std::chrono::milliseconds limit{2000};  // per git run
  std::optional<std::filesystem::path> program = std::nullopt;  // the git to run; the one on the path when none
  // Receives a copy of the state after each step, for a reader that stops waiting early.
  sync::Guarded<LiveGitState>* slot = nullptr;
};

[[nodiscard]] LiveGitRequest live_git_request(const ContextScope& scope);

[[nodiscard]] LiveGitState read_live_git_state(const LiveGitRequest& request);

// The SHA-256 of the sorted, distinct (path, fingerprint) pairs, each side
// followed by a NUL; its first 8 bytes big-endian with the top bit cleared,
// 1 in place of 0; 0 for no pairs.
[[nodiscard]] std::int64_t compute_live_state_generation(std::vector<std::pair<std::string, std::string>> pairs);

// The git folder of `start` or of one of its parents (25 folders at most): a
// ".git" folder, or the "gitdir:" line of a ".git" file (relative to the
// file's folder).
[[nodiscard]] std::optional<std::filesystem::path> locate_git_dir(const std::filesystem::path& start);

}  // namespace qz::project_context
