#pragma once
// The engine's memory of what agents reported lately, per workspace, for the
// AI enrichment of the workspace's next post-turn job to build on: at most 64
// workspaces of at most 64 claims, oldest first, each claim id once per
// workspace. Only agent observations that are verified or provisional are
// kept; an enrichment that settled takes the claims it consumed out. Lives in
// memory only.
//
// Lock order: a leaf, held for one call.

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/store/claim_records.hpp"

namespace qz::project_context {

inline constexpr std::size_t kRecentClaimWorkspaces = 64;
inline constexpr std::size_t kRecentClaimsPerWorkspace = 64;
// How many of them one post-turn enrichment takes.
inline constexpr std::size_t kRecentClaimsPerEnrichment = 12;

class RecentAgentClaims {
 public:
  // How many of `claims` were added. A 65th workspace pushes out the one
  // whose key sorts first; a 65th claim the workspace's oldest.
  std::size_t remember(std::string_view workspace_key, const std::vector<Claim>& claims);
  [[nodiscard]] std::vector<Claim> claims_of(std::string_view workspace_key) const;
  // Copies of the workspace's `limit` oldest claims, oldest first.
  [[nodiscard]] std::vector<Claim> oldest(std::string_view workspace_key, std::size_t limit) const;
  // Drops the claims with these ids, keeping the order of the rest; a
  // workspace left with none is forgotten.
  void forget(std::string_view workspace_key, const std::set<std::string, std::less<>>& ids);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Claim>, std::less<>> by_workspace_;
};

}  // namespace qz::project_context
