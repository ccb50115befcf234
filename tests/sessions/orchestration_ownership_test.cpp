#include "sessions/orchestration_ownership.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/session_database.hpp"

namespace qz::sessions {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;

constexpr const char* kManaged = "3f2b8c1e-9d4a-4b7e-8f00-1c2d3e4f5a6b";
constexpr const char* kLive = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";

class RegistryListing : public agents::OrchestrationSessionRegistry {
 public:
  [[nodiscard]] bool is_native_managed(std::string_view session_id) const override { return session_id == kLive; }
};

// Reviewer sessions of a review gate; "broken" stands for a poisoned lock.
class ReviewRegistry : public agents::ManagedSessionCancellation {
 public:
  Result<std::optional<agents::PrivateReviewBinding>, std::string> find_review_binding(
      const std::string& session_id) override {
    if (broken) return fail(std::string("Review event registry is unavailable"));
    if (session_id == "reviewer") return std::optional<agents::PrivateReviewBinding>(agents::PrivateReviewBinding{});
    return std::optional<agents::PrivateReviewBinding>();
  }
  bool broken = false;
};

class OrchestrationOwnershipTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }

  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(1);
  qz::testing::SessionDatabase db;
  agents::AppState state{db.database()};
};

// The durable binding, then the in-memory registry (for a trimmed UUID only)
// decide; anything else is not managed.
TEST_F(OrchestrationOwnershipTest, DurableBindingThenRegistryDecide) {
  state.orchestration_sessions = std::make_shared<RegistryListing>();
  db.sql(std::string("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, "
                     "created_at) VALUES ('") +
         kManaged + "', 'run', 'step', 1, 'agent_turn', 0)");
  EXPECT_THAT(run(is_orchestration_managed_session(state, kManaged)), HasValue(true));
  EXPECT_THAT(run(is_orchestration_managed_session(state, std::string(" ") + kLive + "\n")), HasValue(true));
  EXPECT_THAT(run(is_orchestration_managed_session(state, "0c1d2e3f-0000-4c6d-8e7f-8091a2b3c4d5")), HasValue(false));
  EXPECT_THAT(run(is_orchestration_managed_session(state, "not-a-uuid")), HasValue(false));

  EXPECT_THAT(run(refuse_orchestration_managed_session(state, kLive, "interrupted")),
              HasError("An orchestration-owned session cannot be interrupted through the generic session lifecycle; "
                       "manage or cancel its orchestration run instead"));
}

// A durable look-up that fails is the answer, not "unmanaged".
TEST_F(OrchestrationOwnershipTest, FailedDurableLookupIsReported) {
  db.sql("DROP TABLE orchestration_review_executions");
  auto managed = run(is_orchestration_managed_session(state, kManaged));
  ASSERT_FALSE(managed.has_value());
  EXPECT_THAT(managed.error(), ::testing::StartsWith("Database error: Read managed session lookup failed: "));
}

// A reviewer session is owned by its exact id; an unavailable review registry
// fails the check even for a session the other registry already owns.
TEST_F(OrchestrationOwnershipTest, ReviewEventRegistryIsAskedLast) {
  auto reviews = std::make_shared<ReviewRegistry>();
  state.managed_session_cancellation = reviews;
  state.orchestration_sessions = std::make_shared<RegistryListing>();
  EXPECT_THAT(run(is_orchestration_managed_session(state, "reviewer")), HasValue(true));
  EXPECT_THAT(run(is_orchestration_managed_session(state, " reviewer")), HasValue(false));
  EXPECT_THAT(is_orchestration_managed_session_blocking(state, "reviewer"), HasValue(true));
  reviews->broken = true;
  EXPECT_THAT(run(is_orchestration_managed_session(state, kLive)), HasError("Review event registry is unavailable"));
  EXPECT_THAT(run(is_orchestration_managed_session(state, "")), HasError("Review event registry is unavailable"));
}

}  // namespace
}  // namespace qz::sessions
