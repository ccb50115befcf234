#include "orchestration/model/orchestration_errors.hpp"

#include "storage/sql_error.hpp"

namespace qz::orchestration {
namespace {

// A refused rule is recognised by its kind, which the text does not show: a
// storage failure whose cause happens to begin with the same words is not a
// refusal, and the displayed text of a refusal is unchanged.
TEST(OrchestrationErrorsTest, RefusalIsDecidedByKindNotText) {
  const AppError refused = invalid_orchestration_request("V2 node a has no kind");
  EXPECT_EQ(refused.display(), "Database error: Invalid orchestration request: V2 node a has no kind");
  EXPECT_TRUE(is_invalid_orchestration_request(refused));

  const AppError look_alike = AppError::database("Invalid orchestration request: copied from a stored message");
  EXPECT_FALSE(is_invalid_orchestration_request(look_alike));
  EXPECT_FALSE(is_invalid_orchestration_request(AppError::database("Read V2 run failed: disk I/O error")));
  EXPECT_FALSE(is_invalid_orchestration_request(AppError::terminal("Invalid orchestration request: x")));
}

TEST(OrchestrationErrorsTest, ContextAndCauseForm) {
  EXPECT_EQ(
      orchestration_sqlite_error("Commit V2 terminal resolution failed", storage::SqlError{5, "database is locked"})
          .display(),
      "Database error: Commit V2 terminal resolution failed: database is locked");
  EXPECT_FALSE(is_invalid_orchestration_request(orchestration_error_with_text("Read x failed", "y")));
}

TEST(OrchestrationErrorsTest, UnattestedUsageDiagnosticHasOneForm) {
  const std::string prefixed = "Provider usage attestation unavailable after dispatch: timeout";
  EXPECT_EQ(unattested_usage_diagnostic("  " + prefixed + " \n").text(), prefixed);
  EXPECT_EQ(unattested_usage_diagnostic("timeout").text(), prefixed);
  EXPECT_EQ(unattested_usage_diagnostic(" ").text(), "Provider usage attestation unavailable after dispatch: ");
  // Only the exact phrase counts as already normalised.
  EXPECT_EQ(unattested_usage_diagnostic("provider usage attestation unavailable after dispatch: x").text(),
            "Provider usage attestation unavailable after dispatch: provider usage attestation unavailable after "
            "dispatch: x");
}

}  // namespace
}  // namespace qz::orchestration
