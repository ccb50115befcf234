// create_session for an orchestration step's session: with the registry the
// application installs, an explicit owner reserves the session in memory
// and durably before anything is written, the managed Claude CLI starts,
// and the session is published for its step; a reservation the durable
// guards refuse leaves nothing behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "storage/records/session_rows.hpp"
#include "support/result_matchers.hpp"

namespace qz::session_flows {
namespace managed_spawn_test {

using qz::testing::LiveSessionSandbox;

constexpr const char* kSessionId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

void run_sql(LiveSessionSandbox& sandbox, const std::string& sql) {
  auto done = sandbox.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
    auto ran = connection.execute_batch(sql);
    if (!ran.has_value()) return fail(AppError::database(ran.error().message));
    return {};
  });
  ASSERT_TRUE(done.has_value()) << sql;
}

TEST(ManagedSpawn, AnOwnedSessionIsReservedStartedAndPublishedForItsStep) {
  LiveSessionSandbox sandbox;
  sandbox.state().approval_broker->publish_approval_port(1);
  orchestration::RunLifecycleRegistry lifecycle;
  orchestration::managed::install_managed_sessions(sandbox.state(), lifecycle);
  run_sql(sandbox,
          "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
          "updated_at) VALUES ('r', '" + sandbox.project().string() +
              "', 'k', 'ship', '{\"nodes\":[{\"id\":\"write\",\"kind\":\"agent_task\"}]}', 'running', 1, 1);"
              "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
              "VALUES ('write-1', 'r', 'write', 1, 'running', 1, 1)");

  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.requested_session_id = kOtherId;
  request.orchestration_owner = agents::OrchestrationAgentSessionOwner{"r", "write", 2};
  EXPECT_THAT(sandbox.create(request),
              qz::testing::HasError("Orchestration session attempt 2 is stale for step write; latest attempt is 1"));
  EXPECT_TRUE(sandbox.state().live_sessions.lock()->empty());
  EXPECT_FALSE(sandbox.state().orchestration_sessions->is_native_managed(kOtherId));

  request.requested_session_id = kSessionId;
  request.orchestration_owner = agents::OrchestrationAgentSessionOwner{" r ", "write", 1};
  auto created = sandbox.create(request);
  ASSERT_THAT(created, qz::testing::IsOk());
  auto registry =
      std::dynamic_pointer_cast<orchestration::managed::ManagedSessionRegistry>(sandbox.state().orchestration_sessions);
  ASSERT_NE(registry, nullptr);
  auto entry = registry->find(kSessionId);
  ASSERT_THAT(entry, qz::testing::IsOk());
  ASSERT_NE(*entry, nullptr);
  EXPECT_TRUE((*entry)->claimed);
  EXPECT_TRUE((*entry)->published);
  auto marker = storage::read_managed_session_marker(*sandbox.state().database, kSessionId);
  ASSERT_THAT(marker, qz::testing::IsOk());
  ASSERT_TRUE(marker->has_value());
  EXPECT_EQ((*marker)->run_id, "r");
  EXPECT_FALSE((*marker)->settled);
}

}  // namespace managed_spawn_test
}  // namespace qz::session_flows
