#pragma once
// The proofs a proposed receipt revision needs, established by the backend
// itself against live Git and the live session just before the write. Only
// this code builds MergeIntegrationTransitionProofs for the persist command
// and the start-up reconciliation; the interface never supplies them.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "merge_integration/source_absence.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::agents {
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

// In order, the first failure ending it with its message: the Git
// integration proof (completing, newly verified, or newly deleting the
// branch; a newly verified receipt also needs the source ref and the
// proposed merge commit: "Integration cannot be accepted after the exact
// source branch disappeared."), the cleanup proof (newly closing the
// session or completing a finish-branch run), the dispatch reconciliation
// (clearing an in-flight dispatch), the cancellation's retained source and
// guarded ancestry ("Cancellation could not reconcile prior guarded-dispatch
// ancestry: {message} ({detail})", "Cancellation is unsafe because a prior
// guarded source is already integrated; record verified integration
// instead."), the keep-open branch proof. Git runs on the blocking pool.
boost::asio::awaitable<Result<storage::MergeIntegrationTransitionProofs, std::string>> prove_receipt_transition(
    storage::Database& database, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    storage::StoredMergeIntegrationRun stored, storage::MergeIntegrationRun proposed, ProcessAbsenceProbe probe);

}  // namespace qz::merge_integration
