#pragma once
// Reconciling a batch of new claims with the stored claims about the same
// subjects (claim type, paths and symbols) before anything is written:
// which statements survive a contradiction, which contradictions stay open
// (both kept, marked conflicted), which stored claims are superseded, and
// which stored conflicted claims whose partner went away are provisional
// again. Two claims contradict when their texts differ (trimmed, ASCII case
// folded) and their polarity differs. Reads the store, writes nothing.

#include <cstddef>
#include <string>
#include <vector>

#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

struct ClaimResolution {
  std::vector<StoredClaim> accepted;    // by id
  std::vector<StoredClaim> conflicted;  // by id, status "conflicted"
  std::vector<std::string> superseded;  // stored ids that lost, sorted
};

[[nodiscard]] std::string claim_subject_key(const StoredClaim& claim);

[[nodiscard]] ClaimResolution resolve_claim_conflicts(const std::vector<StoredClaim>& stored,
                                                      const std::vector<StoredClaim>& incoming);

// The claims to write: accepted, conflicted, then each superseded stored
// claim with status "invalidated". An empty batch reads nothing. Blocking.
[[nodiscard]] std::vector<StoredClaim> reconcile_claims(ContextStore& store, const std::string& project_key,
                                                        const std::string& workspace_key,
                                                        const std::vector<StoredClaim>& incoming);

// A batch of claims that did not come through a provider report (the
// journal's observations replayed by a whole pass): reconciled like a
// report's, so that a statement that lost to a stronger one stays
// superseded, and the result written in one go. A store error is logged at
// debug level and dropped. How many claims the written list held. Blocking.
std::size_t persist_provider_records(ContextStore& store, const std::string& project_key,
                                     const std::string& workspace_key, const std::vector<StoredClaim>& incoming);

}  // namespace qz::project_context
