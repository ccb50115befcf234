#pragma once
// A report may reach the tool bridge just before the result of a command it
// cites reaches the event taps (the two travel different roads from the
// agent). The report waits a moment for the results that are still to come,
// woken by the ledger as soon as one lands, and gives the rest up when its
// budget ends.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "agents/session_tables/command_result_ledger.hpp"
#include "project_context/tools/tool_records.hpp"

namespace qz::project_context {

inline constexpr std::chrono::milliseconds kEvidenceWaitLimit{100};
// No wait reaches past this much of the report's own time.
inline constexpr std::chrono::milliseconds kEvidenceWaitHorizon{475};

// What is left of the wait once `elapsed` of the report has passed: at most
// 100 ms, and nothing beyond 475 ms from the report's start.
[[nodiscard]] std::chrono::steady_clock::duration evidence_wait_budget(std::chrono::steady_clock::duration elapsed);

// When the wait that starts at `now` ends: its budget runs from `now`, not
// from the report's start, so slow checks before it shorten it only through
// the 475 ms horizon.
[[nodiscard]] std::chrono::steady_clock::time_point evidence_wait_deadline(std::chrono::steady_clock::time_point started,
                                                                           std::chrono::steady_clock::time_point now);

// The evidence references of the first 20 proofs, trimmed, each once, in
// first-seen order; blank ones and those of more than 200 characters are
// left out.
[[nodiscard]] std::vector<std::string> awaited_evidence_refs(const std::vector<RuntimeProofInput>& proofs);

// Returns once none of the session's `evidence_refs` is still expected by
// the ledger, or at `deadline`, when the ones still expected are given up
// (forgotten by the ledger). Looks once even when the deadline has passed.
[[nodiscard]] boost::asio::awaitable<void> wait_for_cited_results(agents::CommandResultLedger& ledger,
                                                                  std::string session_id,
                                                                  std::vector<std::string> evidence_refs,
                                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace qz::project_context
