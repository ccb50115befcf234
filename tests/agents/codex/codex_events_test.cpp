// The Codex event emitter: a rate-limit warning's window is stored for the
// usage views (under the agent "codex") before the event goes out.

#include "agents/codex/codex_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "storage/database.hpp"
#include "storage/records/usage_windows.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::codex {
namespace {

using qz::testing::IsOk;

// Sends one warning with a window type and one without, then reads both tables back to see what
// each keeps.
TEST(CodexEventsTest, RateLimitWindowsAreStored) {
  qz::testing::ScopedTempDir dir;
  auto opened = storage::open_main_database((dir.path() / "quillarbor.db").string());
  ASSERT_TRUE(opened.has_value());
  auto state = std::make_shared<AppState>(std::make_shared<storage::Database>(std::move(*opened)));
  shell::ApplicationHandle app;
  // The emitter receives just the application handle, so the state with the database must be
  // registered there before the first event.
  app.state().manage(state);

  agents::frontend_event::RateLimitWarning weekly;
  weekly.session_id = "s1";
  weekly.rate_limit_type = "weekly";
  weekly.resets_at = 200.5;
  weekly.used_percent = 30.0;
  weekly.plan_type = "plus";
  emit_codex_session_event(app, weekly);
  // No `rate_limit_type` is set, which separates the two tables: this warning adds no usage window
  // row, but it does add an account row.
  agents::frontend_event::RateLimitWarning unnamed;
  unnamed.session_id = "s1";
  unnamed.resets_at = 50.0;
  emit_codex_session_event(app, unnamed);

  auto windows = storage::list_usage_window_rows(*state->database);
  ASSERT_THAT(windows, IsOk());
  ASSERT_EQ(windows->size(), 1U);
  EXPECT_EQ((*windows)[0].agent_id, "codex");
  EXPECT_EQ((*windows)[0].window_type, "weekly");
  // The usage window row holds whole seconds, so 200.5 is stored as 200.
  EXPECT_EQ((*windows)[0].resets_at, 200);
  auto accounts = storage::list_account_usage_window_rows(*state->database);
  ASSERT_THAT(accounts, IsOk());
  ASSERT_EQ(accounts->size(), 2U);
  // Rows are told apart by window type, so their order doesn't matter.
  for (const auto& account : *accounts) {
    EXPECT_EQ(account.agent_id, "codex");
    if (account.window_type == "weekly") {
      EXPECT_EQ(account.used_percent, 30.0);
      EXPECT_EQ(account.plan_type, "plus");
    } else {
      // The warning without a type is filed under the fallback name "usage".
      EXPECT_EQ(account.window_type, "usage");
      EXPECT_EQ(account.resets_at, 50.0);
    }
  }
}

}  // namespace
}  // namespace qz::agents::codex
