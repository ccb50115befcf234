// orchestration_execute_review_gate through the bridge: the input record in
// both of its forms reaches the review, and its refusals come back as the
// command's one message.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge_call_fixture.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::testing {
namespace {

class OrchestrationReviewGateBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    state_->orchestration_sessions = std::make_shared<orchestration::managed::ManagedSessionRegistry>();
    app_.state().manage(std::make_shared<orchestration::RunLifecycleRegistry>());
  }
};

TEST_F(OrchestrationReviewGateBridgeTest, InputFormsReachTheReviewAndRefusalsAreTheMessage) {
  const std::string sha(40, 'a');
  const auto zero = call("orchestration_execute_review_gate",
                         R"({"input":{"runId":"r","stepId":"w","attempt":1,"gateId":"g","sourceSha":")" + sha +
                             R"(","targetSha":")" + sha + R"(","targetBranch":"main","timeoutMs":0}})");
  EXPECT_EQ(zero.body, R"("Review gate timeout must fit the positive durable integer range")");
  // The array form, in field order; the run does not exist.
  const auto missing = call("orchestration_execute_review_gate",
                            R"({"input":["r","w",1,"g",")" + sha + R"(",")" + sha + R"(","main",1000]})");
  EXPECT_EQ(missing.body, R"("Database error: Invalid orchestration request: run r does not exist")");
}

}  // namespace
}  // namespace qz::testing
