// The worker gate over a live registry: a stale base stops the whole run,
// and a denial's correction is queued for the worker's next turn.

#include "team/admission/team_binding_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/session_database.hpp"
#include "support/temporary_main_database.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_registration.hpp"

namespace qz::team {
namespace {

TEST(TeamBindingGateTest, StaleBaseStopsTheRunAndCorrectionsWaitForTheWorker) {
  auto runtime = rt::Runtime::start(2);
  qz::testing::SessionDatabase db;
  agents::AppState state{db.database()};
  shell::ApplicationHandle app;
  TeamRegistry registry;
  db.insert_session("lead", "/p");
  db.insert_session("w1", "/p");
  team::TeamRunRegistration registration{.run_id = "tr-1",
                                            .lead_session_id = "lead",
                                            .project_path = "/p",
                                            .workspace_path = "/p",
                                            .multiplier = 2,
                                            .mode = "strict",
                                            .members = {{"lead", 0, "lead"}, {"w1", 1, "worker"}},
                                            .created_at_ms = 1};
  ASSERT_TRUE(team::record_team_run_registration(*db.database(), registration).has_value());
  TeamRunState entry = new_team_run_entry(
      {.run_id = "tr-1", .lead_session_id = "lead", .members = {{"lead", 0, "lead", "L"}, {"w1", 1, "worker", "W"}}});
  entry.runtime.active_root_turns = {"w1"};
  qz::testing::block_on(runtime->executor(),
                        [](TeamRegistry& registry, TeamRunState entry) -> boost::asio::awaitable<void> {
                          (*co_await registry.runs.lock())["tr-1"] = std::move(entry);
                          (*co_await registry.sessions.lock())["w1"] = "tr-1";
                        }(registry, std::move(entry)));

  // The event is recorded on the runtime thread that emits it; the wait takes
  // the record's lock only to look, never while it sleeps, so the emit is not
  // kept out of it.
  auto events = std::make_shared<qz::testing::RecordedEvents>();
  app.set_event_sink(events);
  auto gate = make_team_binding_gate(app, registry, db.database(), runtime->executor());
  EXPECT_FALSE(gate->queue_worker_turn_message(state, "stranger", "stop"));
  EXPECT_TRUE(gate->queue_worker_turn_message(state, "w1", "STRICT approval denied: x"));
  gate->interrupt_run_on_stale_base(state, "tr-1");

  ASSERT_TRUE(events->wait_for("team:state ", std::chrono::seconds(10)).has_value());
  const auto heard = events->payloads_of("team:state");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find(R"("paused":true)"), std::string::npos) << heard[0];
  EXPECT_NE(heard[0].find(R"("activeRootTurns":0)"), std::string::npos) << heard[0];
  auto row = storage::get_team_run(*db.database(), "tr-1");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->status, "interrupted");
  qz::testing::block_on(runtime->executor(), [](TeamRegistry& registry) -> boost::asio::awaitable<void> {
    auto runs = co_await registry.runs.lock();
    EXPECT_EQ(runs->at("tr-1").coordinator.member_notices["w1"], std::vector<std::string>{"STRICT approval denied: x"});
  }(registry));
  runtime->shutdown();
}

// The live gate sits in the application's AppState: it must not keep that
// application alive, or neither is ever freed.
TEST(TeamBindingGateTest, TheLiveGateDoesNotKeepTheApplicationAlive) {
  auto runtime = rt::Runtime::start(1);
  TeamRegistry registry;
  std::weak_ptr<agents::AppState> owned;
  {
    shell::ApplicationHandle app;
    auto state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
    app.state().manage(state);
    state->team_worker_gate = make_team_binding_gate(app, registry, state->database, runtime->executor());
    owned = state;
  }
  EXPECT_TRUE(owned.expired());
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::team
