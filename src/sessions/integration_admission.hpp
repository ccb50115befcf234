#pragma once
// The gate a supervised integration (a merge-integration run, the disk
// clean-up's removals) passes before it changes a repository: no hidden
// spec-writer helper may still be able to write it. A helper still running
// in one of the candidate repositories refuses the admission; a helper whose
// process is gone, or that has no agent any more, is cleaned out of the
// registries only after its absence is proven, whatever its repository, and
// a failed proof keeps the admission blocked.
//
// Runs on the async runtime; the repository comparisons, the stops and the
// proofs run on the blocking pool or as tasks of their own, never under a
// registry lock. Takes no lifecycle claim: the caller holds what it needs.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/result.hpp"
#include "sessions/abort_safe_teardown.hpp"

namespace qz::agents {
class HiddenRepositoryWriters;
class LiveAgents;
}  // namespace qz::agents

namespace qz::sessions {

// A candidate path for the comparison: blank ones are skipped by the
// caller; a path that does not exist is kept as given; otherwise its
// canonical form, which must be a directory. "Could not resolve repository
// writer path {path}: {error}", "Repository writer path is not a directory:
// {canonical path}". Blocking.
Result<std::string, std::string> resolve_integration_candidate_path(const std::string& path);

// Success, or the first failure: the candidate texts above, "Agent teardown
// task for session {id} did not complete cleanly: {error}", "Hidden writer
// absence proof task failed for {id}: {error}", "A stale hidden writer could
// not be proven absent, so integration admission remains blocked: {proof
// text}", "Cannot start supervised integration while a hidden repository
// writer is active: {id} ({path}), .... Close it and retry."
boost::asio::awaitable<Result<void, std::string>> admit_supervised_integration(
    agents::HiddenRepositoryWriters& hidden_writers, agents::LiveAgents& live_agents,
    std::vector<std::string> candidate_paths, ProcessAbsenceProof proof = prove_session_process_absent);

}  // namespace qz::sessions
