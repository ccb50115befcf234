#include "orchestration/orchestration_errors.hpp"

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

}  // namespace
}  // namespace qz::orchestration
