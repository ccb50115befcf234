#pragma once
// The optional last step of an incremental job: with the user's own key, ask
// one outside model to derive a few further claims from the claims the job
// just produced, within the project's daily token limit. The gates come in a
// fixed order (an embedder's configuration override skips the step), 4096
// tokens are reserved before the call, the call is bounded to 30 s and raced
// against the job's cancellation, and the settlement charges what the call
// reported (at most 4096) and refunds the rest. The outcome is stored as the
// report of the "ai_enrichment" source. The key never reaches a log, an
// error text or a report. Every failure is contained: the job goes on.
// A post-turn job also offers the model the workspace's oldest reported agent
// claims (at most 12); a settled call whose outcome was stored consumes them.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/cancellation_token.hpp"
#include "project_context/context_job_queue.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

inline constexpr std::uint32_t kEnrichmentReservation = 4096;
inline constexpr std::chrono::seconds kEnrichmentCallLimit{30};

// "file_change", "commit", "post_turn", … as the enrichment prompt names it.
[[nodiscard]] std::string_view trigger_reason_name(TriggerReason reason);

boost::asio::awaitable<void> run_ai_enrichment(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                               std::shared_ptr<ContextStore> store, TriggerReason reason,
                                               std::vector<StoredClaim> candidates, sync::CancellationToken cancel,
                                               std::chrono::milliseconds call_limit = kEnrichmentCallLimit);

}  // namespace qz::project_context
