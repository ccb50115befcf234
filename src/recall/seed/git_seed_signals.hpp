#pragma once
// What the recent history says about a project before any commit was
// harvested: the files touched most, the pairs that change together and the
// hot files that keep needing fixes. Blocking (one `git log`, 30 s limit).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "recall/seed/seed_notes.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {

struct GitSeedLimits {
  std::uint64_t max_commits = 500;
  std::uint64_t max_hot_files = 25;
  std::uint32_t cochange_minimum = 5;
  std::uint32_t hot_minimum = 3;
  std::uint32_t bugfix_minimum = 2;
};

struct GitSeedSignals {
  std::vector<BugfixHotspot> hot_files;  // path and touch count
  std::vector<CoChangePair> cochange_pairs;
  std::vector<BugfixHotspot> bugfix_hotspots;  // path and fix count, hot files only
};

// A commit's changed files, newest commit first.
struct SeedCommit {
  std::string subject;
  std::vector<std::string> files;
};

// "fix:", "fix(", "bug:", "bug(", "hotfix:", "hotfix(", "revert", "bugfix:"
// at the start, ASCII case ignored; never for 3 characters or fewer.
[[nodiscard]] bool is_fix_commit_subject(std::string_view subject);

// The counts over commits as `git log` lists them. A commit touching more
// than 30 distinct files adds no pairs.
[[nodiscard]] GitSeedSignals count_seed_signals(const std::vector<SeedCommit>& commits, const GitSeedLimits& limits);

// Not a repository (git exits non-zero): no signals. Git that cannot start:
// "git log spawn failed: {}" (config). File names come through as they are
// (the NUL-separated form), spaces and non-ASCII included.
Result<GitSeedSignals, RecallVaultError> collect_git_seed_signals(const std::filesystem::path& project,
                                                                  const GitSeedLimits& limits = {});

}  // namespace qz::recall
