#pragma once
// The state of a checkout as the team verifier's evidence key: HEAD (which
// must be the expected base), the binary diff of the work tree against it and
// every untracked, not-ignored file with the blob id of its content. Nothing
// is staged, written or added to the object database. Blocking: call from the
// blocking pool; the caller takes it twice and compares.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace qz::git {

struct TeamVerifierWorkspaceSnapshot {
  std::string head;
  std::string diff;  // "git diff --binary <head>" byte for byte
  std::vector<std::pair<std::string, std::string>> untracked;  // (path, blob id) in git's order
  friend bool operator==(const TeamVerifierWorkspaceSnapshot&, const TeamVerifierWorkspaceSnapshot&) = default;
};

// Fails with a plain message: "Team verifier could not inspect HEAD", "Team
// verifier base is stale: expected HEAD X, found Y", "Team verifier diff
// failed: ...", "Team verifier untracked scan failed: ...", a refused path
// (not UTF-8, escaping the checkout) or a failed hash. Nothing is retried.
Result<TeamVerifierWorkspaceSnapshot, std::string> capture_team_verifier_workspace(
    const std::filesystem::path& checkout, const std::string& expected_head);

}  // namespace qz::git
