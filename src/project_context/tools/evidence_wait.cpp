/*
 * Bounds and performs the short wait a report makes for command results it cites. run_report_tool
 * first derives a deadline from its start time, then picks the references worth waiting for, then
 * suspends here until the ledger expects none of them or time runs out.
 */
#include "project_context/tools/evidence_wait.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/tools/report_intake.hpp"

namespace qz::project_context {

// With 300 ms elapsed, 175 ms remain to the horizon and the 100 ms limit applies; with 420 ms, the
// remaining 55 ms is the budget; from 475 ms on it is zero, never negative.
std::chrono::steady_clock::duration evidence_wait_budget(std::chrono::steady_clock::duration elapsed) {
  const auto left = std::chrono::steady_clock::duration(kEvidenceWaitHorizon) - elapsed;
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::steady_clock::duration::zero();
  return std::min(left, std::chrono::steady_clock::duration(kEvidenceWaitLimit));
}

std::chrono::steady_clock::time_point evidence_wait_deadline(std::chrono::steady_clock::time_point started,
                                                             std::chrono::steady_clock::time_point now) {
  return now + evidence_wait_budget(now - started);
}

std::vector<std::string> awaited_evidence_refs(const std::vector<RuntimeProofInput>& proofs) {
  std::vector<std::string> refs;
  // The cap counts proofs, not references, so a proof without a reference still uses up a place.
  const std::size_t examined = std::min(proofs.size(), kReportedItemLimit);
  for (std::size_t i = 0; i < examined; ++i) {
    if (!proofs[i].evidence_ref) continue;
    const std::string_view reference = trim_white_space(*proofs[i].evidence_ref);
    if (reference.empty() || utf8_char_count(reference) > agents::CommandResultLedger::kReferenceCharLimit) continue;
    if (std::find(refs.begin(), refs.end(), reference) != refs.end()) continue;
    refs.emplace_back(reference);
  }
  return refs;
}

// The id and references are taken by value so the coroutine owns them while suspended; the ledger
// is a reference and must outlive the wait.
boost::asio::awaitable<void> wait_for_cited_results(agents::CommandResultLedger& ledger, std::string session_id,
                                                    std::vector<std::string> evidence_refs,
                                                    std::chrono::steady_clock::time_point deadline) {
  if (evidence_refs.empty()) co_return;
  for (;;) {
    // The epoch first: a result landing between the look and the wait moves it.
    const auto seen = ledger.changes().epoch();
    if (!ledger.expects_any(session_id, evidence_refs)) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      ledger.forget_expected(session_id, evidence_refs);
      co_return;
    }
    // A wake-up may concern some other result, so the loop asks the ledger again before it returns
    // or gives up.
    co_await ledger.changes().wait_past_until(seen, deadline);
  }
}

}  // namespace qz::project_context
