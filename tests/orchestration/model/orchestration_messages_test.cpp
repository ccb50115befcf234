/*
 * Pins the exact wording that the message builders produce from ids, statuses and errors,
 * including one message nested in another, and checks that run status texts parse back to the same
 * status.
 */
#include "orchestration/model/orchestration_messages.hpp"

#include "core/app_error.hpp"

namespace qz::orchestration {
namespace {

TEST(OrchestrationMessagesTest, Compositions) {
  EXPECT_EQ(review_adapter_not_registered_message(agents::AgentId::kGrok), "grok adapter is not registered");
  EXPECT_EQ(run_accounting_reconciliation_failed_message("run-1", OrchestrationRunStatus::kWaitingUser, "ledger busy"),
            "Run run-1 is durably waiting_user, but native terminal accounting reconciliation failed: ledger busy");
  EXPECT_EQ(with_stale_review_reservation_failure(
                inspect_cancelled_private_review_failed_message("rv-2", AppError::session_not_found("s9")),
                AppError::database("Close reservation failed: busy")),
            "Failed to inspect cancelled private review rv-2: Session not found: s9; additionally failed to close "
            "the stale review reservation: Database error: Close reservation failed: busy");
}

TEST(OrchestrationRunStatusTest, TextsRoundTrip) {
  // Runs from zero through kRecovering, so a status numbered after it would go unchecked until
  // this bound moves.
  for (int i = 0; i <= static_cast<int>(OrchestrationRunStatus::kRecovering); ++i) {
    const auto status = static_cast<OrchestrationRunStatus>(i);
    EXPECT_EQ(parse_run_status(run_status_text(status)), status);
  }
  // Parsing is case-sensitive: a capital letter yields no status.
  EXPECT_EQ(parse_run_status("Running"), std::nullopt);
}

}  // namespace
}  // namespace qz::orchestration
