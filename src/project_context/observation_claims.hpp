#pragma once
// Agent observations as store rows: each accepted report observation is kept
// as its pc_observations row and as the claim it asserts, both when the
// report arrives and when a full index pass re-applies the journal (a
// rebuilt or replaced store gets them back that way). Blocking.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/store/claim_records.hpp"
#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

class ContextStore;

inline constexpr std::string_view kAgentReportSourceId = "agent_report";

[[nodiscard]] StoredClaim stored_claim_of(const AgentObservation& observation);

// The observation rows and their claims; failures are logged at debug level
// and leave the rest written. How many claims were written.
std::size_t apply_agent_observations(ContextStore& store, const std::vector<AgentObservation>& observations);

// The journal's records of the project turned into claims, reconciled with
// what the store holds for the workspace and written; how many claims were
// made, whether or not they survived or their write succeeded.
std::size_t reapply_journal_claims(ContextStore& store, const std::string& project_key,
                                   const std::string& workspace_key);

}  // namespace qz::project_context
