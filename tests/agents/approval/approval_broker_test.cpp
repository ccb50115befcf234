#include "agents/approval/approval_broker.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "agents/app_state.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents {
namespace {

// The broker belongs to the application's state, so the application handle it
// is given must not keep that state alive: once the last handle from outside
// goes, the state (and the database it holds) is freed, and the broker has no
// application left to give out.
TEST(ApprovalBrokerTest, TheInstalledApplicationDoesNotKeepItsStateAlive) {
  auto broker = std::make_shared<ApprovalBroker>();
  EXPECT_FALSE(broker->current_app_handle().has_value());
  std::weak_ptr<AppState> watched;
  {
    shell::ApplicationHandle app;
    auto state = std::make_shared<AppState>(qz::testing::temporary_main_database());
    state->approval_broker = broker;
    app.state().manage(state);
    broker->install_app_handle(app);
    watched = state;
    auto current = broker->current_app_handle();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->state().try_get<AppState>(), state.get());
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(broker->current_app_handle().has_value());
}

}  // namespace
}  // namespace qz::agents
