#pragma once
// The report tool's intake: an agent's observations checked against fixed
// limits and the workspace on disk, each accepted one made into an agent
// observation record with its claim (authority agent_observation, so that it
// ranks below what the tools and the sources say) and evidence references;
// its runtime proofs classified; the result fingerprint that binds a proof's
// evidence reference to the session (`canonical_result_reference`). Reads the workspace, writes nothing.
// Blocking (file-system queries and small file reads).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_tables/command_result_ledger.hpp"
#include "project_context/store/claim_records.hpp"
#include "project_context/store/verification_store.hpp"
#include "project_context/tools/tool_capabilities.hpp"
#include "project_context/tools/tool_records.hpp"

namespace qz::project_context {

inline constexpr std::size_t kReportedItemLimit = 20;
inline constexpr std::size_t kObservationPathLimit = 16;
inline constexpr std::size_t kObservationEvidenceLimit = 16;
inline constexpr std::size_t kObservationSymbolLimit = 32;
inline constexpr std::size_t kClaimCharLimit = 600;

// "completed" or "failed" (trimmed, any case), else "partial".
[[nodiscard]] std::string normalize_task_outcome(std::string_view outcome);
[[nodiscard]] ClaimType parse_observation_kind(const std::optional<std::string>& kind);

struct ReportedObservations {
  std::vector<AgentObservation> accepted = {};
  std::vector<DiscardedItem> discarded = {};
};

// The first 20 observations are examined, in order; each later one is
// discarded as "too_many_observations".
[[nodiscard]] ReportedObservations collect_reported_observations(const ReportInput& report, const BridgeGrant& grant);

struct RuntimeProofRecord {
  std::string id;  // "proof-" and 32 hex digits
  std::string command_or_check = {};
  std::string outcome = {};
  std::string scope = {};
  std::string session_id = {};
  std::string recorded_at = {};
  std::optional<std::string> evidence_ref = {};
  bool verified = false;
  std::optional<agents::CommandResultProvenance> provenance = {};  // verified proofs only
};

struct RuntimeProofs {
  std::vector<RuntimeProofRecord> verified = {};
  std::vector<RuntimeProofRecord> provisional = {};
};

// The first 20 proofs are examined; one with an outcome other than exactly
// "passed", "failed" or "unavailable", or with a blank command, is left out.
// A proof is verified when it cites a command result of its session that
// the ledger still holds (the match consumes it); the others are
// provisional.
[[nodiscard]] RuntimeProofs collect_runtime_proofs(const std::vector<RuntimeProofInput>& proofs,
                                                   const BridgeGrant& grant, agents::CommandResultLedger& ledger);

}  // namespace qz::project_context
