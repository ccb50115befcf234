#pragma once
// A version 2 run request for the bridge tests: the golden plan with two
// gates behind a writer, bound to a real project folder, its definition
// stored in the main database; and a command gate of a run that cannot stop.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json/writer.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/plan/plan_fixture.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "storage/database.hpp"

namespace qz::testing {

inline orchestration::StartOrchestrationRunInput golden_run_request(storage::Database& database,
                                                                    const std::filesystem::path& folder,
                                                                    const std::string& run_id) {
  std::filesystem::create_directories(folder);
  const std::string project = std::filesystem::canonical(folder).string();
  auto c = orchestration::plan::testing::load_plan_case("writer_with_gates.json");
  orchestration::plan::testing::set_at(c.request.plan, "/projectPath", project);
  auto stored = database.with_connection([&](storage::Connection& connection) -> Result<void> {
    return storage::with_context(
        connection.execute_batch("INSERT OR IGNORE INTO orchestration_definitions (id, name, "
                                 "version, plan_json, "
                                 "created_at, updated_at) VALUES ('def-writer', 'w', 4, '" +
                                 json::to_string(*c.request.plan.find("definitionSnapshot")) + "', 1, 1)"),
        "");
  });
  EXPECT_TRUE(stored.has_value()) << stored.error().display();

  orchestration::StartOrchestrationRunInput request;
  request.id = run_id;
  request.request_hash = std::string(64, 'a');
  request.definition_id = c.request.definition_id;
  request.project_path = project;
  request.objective = c.request.objective;
  request.plan = c.request.plan;
  request.policy = c.request.policy;
  request.budget = c.request.budget;
  request.base_sha = c.request.base_sha;
  return request;
}

// A gate of the run whose stop fails until the registration is retired.
inline std::shared_ptr<orchestration::CommandGateRegistration> stuck_command_gate(
    orchestration::CommandGateRegistry& gates, const std::string& id, const std::string& run) {
  auto registered = orchestration::register_command_gate(gates, id, orchestration::CommandGateOwner{run, "s", 1});
  EXPECT_TRUE(registered.has_value()) << registered.error();
  auto registration = std::make_shared<orchestration::CommandGateRegistration>(std::move(*registered));
  EXPECT_TRUE(
      registration->control()
          ->publish_shutdown([]() -> Result<void, std::string> { return fail(std::string("tree populated")); })
          .has_value());
  return registration;
}

}  // namespace qz::testing
