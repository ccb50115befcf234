/*
 * Turns agent observations into the claim rows the store works with. Both paths share
 * stored_claim_of: apply_agent_observations writes fresh observations as rows and then as claims,
 * while reapply_journal_claims reads them back from the store's journal and hands the claims over
 * for reconciliation. Neither path reports an error to its caller, only a count.
 */
#include "project_context/observation_claims.hpp"

#include "core/log/log.hpp"
#include "project_context/claim_reconciliation.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/store/store_integrity.hpp"

namespace qz::project_context {
namespace {

constexpr std::string_view kLogTarget = "quillarbor_lib::project_context::tools::report";

}  // namespace

StoredClaim stored_claim_of(const AgentObservation& observation) {
  const Claim& claim = observation.claim;
  StoredClaim stored;
  stored.id = claim.id;
  stored.project_key = observation.project_key;
  // The claim's own workspace wins; the workspace the observation was made in is only the
  // fallback.
  stored.workspace_key = claim.scope.workspace_key.value_or(observation.workspace_key);
  stored.claim_type = std::string(claim_type_text(claim.claim_type));
  stored.claim_text = claim.claim_text;
  stored.negative_knowledge = claim.negative_knowledge;
  stored.branch = observation.branch;
  stored.head_commit = observation.head;
  stored.paths = claim.scope.paths;
  stored.symbols = claim.scope.symbols;
  stored.authority = source_type_rank(claim.authority);
  stored.confidence = claim.confidence;
  stored.status = std::string(claim_status_text(claim.status));
  stored.invalidated_by = claim.invalidated_by;
  // Every claim made here carries this one source id, whichever agent reported it.
  stored.source_id = std::string(kAgentReportSourceId);
  stored.source_fingerprint = claim.source_fingerprint;
  stored.created_at = claim.created_at;
  stored.updated_at = claim.updated_at;
  for (const auto& ref : claim.evidence_refs) {
    stored.evidence.push_back(
        StoredEvidence{.id = ref.id,
                       .source_type = ref.source_type,
                       .source_uri = ref.source_uri,
                       .path = ref.path,
                       .line_start = ref.line_start ? std::optional<std::int64_t>(*ref.line_start) : std::nullopt,
                       .line_end = ref.line_end ? std::optional<std::int64_t>(*ref.line_end) : std::nullopt,
                       .symbol = ref.symbol,
                       .revision = ref.revision,
                       .content_hash = ref.content_hash,
                       .excerpt_hash = ref.excerpt_hash,
                       .captured_at = ref.captured_at});
  }
  return stored;
}

std::size_t apply_agent_observations(ContextStore& store, const std::vector<AgentObservation>& observations) {
  std::vector<StoredClaim> claims;
  claims.reserve(observations.size());
  {
    // The lock lasts for this block only, so it is released before upsert_claims is given the same
    // store.
    auto connection = store.lock();
    for (const auto& observation : observations) {
      auto inserted = insert_observation_row(*connection, observation);
      if (!inserted) {
        QZ_LOG_DEBUG(kLogTarget, "[project-context] observation insert failed: {}", inserted.error().display());
      }
      // The claim is queued even when its observation row failed, so one bad insert does not cost
      // the claim.
      claims.push_back(stored_claim_of(observation));
    }
  }
  if (claims.empty()) return 0;
  // The claims go in as one batch, so a failed write returns 0 even if observation rows were
  // stored above.
  auto written = upsert_claims(store, claims);
  if (!written) {
    QZ_LOG_DEBUG(kLogTarget, "[project-context] observation claim write failed: {}", written.error().display());
    return 0;
  }
  return claims.size();
}

std::size_t reapply_journal_claims(ContextStore& store, const std::string& project_key,
                                   const std::string& workspace_key) {
  std::vector<StoredClaim> claims;
  for (const auto& observation : load_journal_observations(store.journal_path())) {
    // Only the project is compared: an observation from another workspace of the project is passed
    // on too, under the workspace key stored_claim_of gives it.
    if (observation.project_key == project_key) claims.push_back(stored_claim_of(observation));
  }
  (void)persist_provider_records(store, project_key, workspace_key, claims);
  return claims.size();
}

}  // namespace qz::project_context
