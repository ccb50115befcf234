/*
 * Keeps a bounded, in-memory list of agent claims per workspace, filled by remember and emptied by
 * forget. Both readers hand out copies made under the mutex, so a caller can work on them unlocked
 * and later pass the consumed ids to forget. New claims go to the back and evictions come from the
 * front, which keeps each list in age order.
 */
#include "project_context/recent_agent_claims.hpp"

#include <algorithm>

#include "core/white_space.hpp"

namespace qz::project_context {

std::size_t RecentAgentClaims::remember(std::string_view workspace_key, const std::vector<Claim>& claims) {
  if (claims.empty() || is_blank(workspace_key)) return 0;
  std::lock_guard lock(mutex_);
  auto found = by_workspace_.find(workspace_key);
  if (found == by_workspace_.end()) {
    // The map is ordered by key, so begin() is the smallest key, not the least recently used
    // workspace.
    if (by_workspace_.size() >= kRecentClaimWorkspaces) by_workspace_.erase(by_workspace_.begin());
    found = by_workspace_.emplace(std::string(workspace_key), std::vector<Claim>{}).first;
  }
  std::vector<Claim>& kept = found->second;
  std::size_t added = 0;
  for (const auto& claim : claims) {
    const bool usable = claim.authority == SourceType::kAgentObservation &&
                        (claim.status == ClaimStatus::kVerified || claim.status == ClaimStatus::kProvisional) &&
                        !is_blank(claim.id);
    if (!usable) continue;
    // The search covers claims added earlier in this loop, so an id repeated within one batch is
    // kept once. The held copy stays as it is.
    const bool known = std::any_of(kept.begin(), kept.end(), [&](const Claim& held) { return held.id == claim.id; });
    if (known) continue;
    kept.push_back(claim);
    ++added;
    // Trimming does not lower the count: 70 new usable claims sent to an empty workspace return
    // 70, while the last 64 remain.
    if (kept.size() > kRecentClaimsPerWorkspace) kept.erase(kept.begin());
  }
  return added;
}

std::vector<Claim> RecentAgentClaims::claims_of(std::string_view workspace_key) const {
  std::lock_guard lock(mutex_);
  const auto found = by_workspace_.find(workspace_key);
  return found == by_workspace_.end() ? std::vector<Claim>{} : found->second;
}

std::vector<Claim> RecentAgentClaims::oldest(std::string_view workspace_key, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  const auto found = by_workspace_.find(workspace_key);
  if (found == by_workspace_.end()) return {};
  const std::size_t count = std::min(limit, found->second.size());
  return {found->second.begin(), found->second.begin() + static_cast<std::ptrdiff_t>(count)};
}

void RecentAgentClaims::forget(std::string_view workspace_key, const std::set<std::string, std::less<>>& ids) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  const auto found = by_workspace_.find(workspace_key);
  if (found == by_workspace_.end()) return;
  std::erase_if(found->second, [&](const Claim& claim) { return ids.contains(claim.id); });
  if (found->second.empty()) by_workspace_.erase(found);
}

}  // namespace qz::project_context
