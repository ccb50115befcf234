#include "agents/agent_process_end.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents {
namespace {

// The end of a process as its monitor reports it, against the session's
// status and registered agent. The monitor can see a stop that was asked for
// first, and report it seconds later, after a restart registered a newer
// process and connected the session again: that report must leave both alone.
TEST(ReleaseEndedAgent, OnlyTheCurrentProcessEndsTheSession) {
  struct Case {
    const char* name;
    bool registered;            // the fake (generation "fake-generation") is in live_agents
    const char* generation;     // the ended process
    bool tree_ended;
    LiveSessionStatus before;
    LiveSessionStatus after;
    bool still_registered;
  };
  const Case cases[] = {
      {"the registered process ended", true, "fake-generation", true, LiveSessionStatus::kConnected,
       LiveSessionStatus::kIdle, false},
      {"its tree not proven gone", true, "fake-generation", false, LiveSessionStatus::kConnected,
       LiveSessionStatus::kIdle, true},
      {"a newer process is registered", true, "older-generation", true, LiveSessionStatus::kConnected,
       LiveSessionStatus::kConnected, true},
      {"the handle was taken out for a stop", false, "older-generation", true, LiveSessionStatus::kConnected,
       LiveSessionStatus::kIdle, false},
      {"the session was closed", false, "fake-generation", true, LiveSessionStatus::kClosed,
       LiveSessionStatus::kClosed, false},
  };
  auto runtime = rt::Runtime::start(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::ApplicationHandle app;
    auto state = std::make_shared<AppState>(qz::testing::temporary_main_database());
    app.state().manage(state);
    LiveSessionRecord record;
    record.status = c.before;
    state->live_sessions.lock()->insert_or_assign("s1", record);
    auto register_agent = [](AppState& target) -> boost::asio::awaitable<void> {
      auto agents_table = co_await target.live_agents.lock();
      agents_table->insert_or_assign("s1", std::make_unique<testing::FakeAgentSession>());
    };
    if (c.registered) testing::block_on(runtime->executor(), register_agent(*state));

    testing::block_on(runtime->executor(), release_ended_agent(app, "s1", c.generation, c.tree_ended));

    EXPECT_EQ(state->live_sessions.lock()->at("s1").status, c.after);
    auto is_registered = [](AppState& target) -> boost::asio::awaitable<bool> {
      auto agents_table = co_await target.live_agents.lock();
      co_return agents_table->contains("s1");
    };
    EXPECT_EQ(testing::block_on(runtime->executor(), is_registered(*state)), c.still_registered);
  }
}

}  // namespace
}  // namespace qz::agents
