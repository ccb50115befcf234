// The usage sync through the shell bridge, with stand-in Claude Code, Codex
// and Grok CLIs on PATH and a real main database: the get_usage answer stored
// and returned, the wake-turn fallback, the refusal of an agent without a
// probe, the Codex buckets in ascending order, the cached rows kept when a
// probe reports nothing, and the name of the Grok window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "fakes/fake_cli_script.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "remote/remote_service.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/live_fake_session.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::lib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Puts wrapper scripts for three agent CLIs first on PATH and a real database behind the bridge,
// so a sync call runs a fake CLI and its result can be read back. Members are built in declaration
// order: `dir_` must stay first, because the three environment overrides take their paths from it.
class UsageSyncBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  UsageSyncBridgeTest()
      : data_env_("QUILLARBOR_APP_DATA_DIR", (dir_.path() / "data").string()),
        path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"),
        home_("HOME", (dir_.path() / "home").string()) {
    std::filesystem::create_directories(dir_.path() / "home");
    // Each wrapper passes its arguments on unchanged; the fakes are steered by FAKE_ variables
    // that the tests set around a call.
    qz::testing::write_script(dir_.path() / "bin" / "claude", "exec /bin/sh " + qz::testing::fake_claude_cli() + " \"$@\"\n");
    qz::testing::write_script(dir_.path() / "bin" / "codex", std::string("exec ") + QZ_FAKE_CODEX + " \"$@\"\n");
    qz::testing::write_script(dir_.path() / "bin" / "grok", std::string("exec ") + QZ_FAKE_ACP + " \"$@\"\n");
  }
  void SetUp() override {
    BridgeCallFixture::SetUp();
    // The folder must exist before the database is opened in it. It is the one
    // QUILLARBOR_APP_DATA_DIR names.
    std::filesystem::create_directories(dir_.path() / "data");
    state_ = std::make_shared<agents::AppState>(qz::testing::main_database_at(dir_.path() / "data" / "quillarbor.db"));
    app_.state().manage(state_);
    // Built on the database that `state_` holds, so `state_` has to be filled first.
    app_.state().manage(std::make_shared<remote::RemoteService>(*state_->database));
  }
  qz::testing::ScopedTempDir dir_;
  qz::testing::ScopedEnv data_env_;
  qz::testing::ScopedEnv path_;
  qz::testing::ScopedEnv home_;
  std::shared_ptr<agents::AppState> state_;
};

TEST_F(UsageSyncBridgeTest, ClaudeGetUsageIsStoredAndAnswered) {
  qz::testing::ScopedEnv usage("FAKE_CLAUDE_USAGE",
                               R"({"limits":[{"kind":"session","percent":42,"severity":"normal",)"
                               R"("resets_at":"2030-01-01T00:00:00Z"}]})");
  const auto synced = call("sync_agent_usage", R"({"agentId":"claude_code"})");
  ASSERT_EQ(synced.status, 200) << synced.body;
  EXPECT_THAT(synced.body, StartsWith(R"([{"agentId":"claude_code","scopeId":null,"windowType":"five_hour",)"
                                      R"("windowLabel":null,"usedPercent":42.0,"remainingPercent":58.0,)"
                                      R"("resetsAt":1893456000.0,"windowDurationMins":300,)"));
  // Listing the windows afterwards must give the same text as the sync, which ties the answer to
  // the stored rows.
  EXPECT_EQ(call("list_account_usage_windows", "{}").body, synced.body);
}

// With get_usage unsupported, the figures come from a rate_limit_event line of the wake turn. Here
// utilization is a fraction, so 0.75 is answered as 75.0 percent, and seven days are 7 * 24 * 60 =
// 10080 minutes.
TEST_F(UsageSyncBridgeTest, AnUnsupportedGetUsageRunsTheWakeTurn) {
  qz::testing::ScopedEnv unsupported("FAKE_CLAUDE_USAGE_UNSUPPORTED", "1");
  const auto lines = dir_.path() / "wake-lines";
  qz::testing::write_text_file(
      lines, R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1893456000,)"
             R"("utilization":0.75,"rateLimitType":"seven_day"}})"
             "\n");
  qz::testing::ScopedEnv wake("FAKE_CLAUDE_WAKE_LINES", lines.string());
  const auto synced = call("sync_agent_usage", R"({"agentId":"claude_code"})");
  ASSERT_EQ(synced.status, 200) << synced.body;
  EXPECT_THAT(synced.body, HasSubstr(R"("windowType":"seven_day","windowLabel":null,"usedPercent":75.0,)"));
  EXPECT_THAT(synced.body, HasSubstr(R"("windowDurationMins":10080,)"));
  // The warning is set although the event's status is "allowed".
  EXPECT_THAT(synced.body, HasSubstr(R"("warning":true,)"));

  // A wake turn that fails without a sighting reports its exit and stderr.
  qz::testing::ScopedEnv no_lines("FAKE_CLAUDE_WAKE_LINES", "");
  qz::testing::ScopedEnv exit_code("FAKE_CLAUDE_WAKE_EXIT", "1");
  // The fake writes seven lines, but the message carries just the last five, 3 to 7. The
  // unsupported setting above is still in force, so this call takes the wake turn too.
  qz::testing::ScopedEnv stderr_lines("FAKE_CLAUDE_STDERR_LINES", "7");
  const auto failed = call("sync_agent_usage", R"({"agentId":"claude_code"})");
  EXPECT_EQ(failed.body,
            R"("Claude CLI exited with exit code: 1: stderr line 3\nstderr line 4\nstderr line 5\n)"
            R"(stderr line 6\nstderr line 7")");
}

// The steps build on each other: the first Codex sync fills the rows that the empty probe must
// then leave alone.
TEST_F(UsageSyncBridgeTest, CodexBucketsAndTheCachedRowsKept) {
  EXPECT_EQ(call("sync_agent_usage", R"({"agentId":"opencode"})").body,
            R"("Usage sync is not available for agent 'opencode'.")");
  {
    // The fake lists zeta before alpha, so an answer starting with alpha shows that the buckets
    // were sorted. The block ends this override before the next probe.
    qz::testing::ScopedEnv limits("FAKE_CODEX_RATE_LIMITS",
                                  R"({"rateLimitsByLimitId":{"zeta":{"primary":{"usedPercent":90}},)"
                                  R"("alpha":{"secondary":{"usedPercent":10,"windowDurationMins":10080}}}})");
    const auto synced = call("sync_agent_usage", R"({"agentId":"codex"})");
    ASSERT_EQ(synced.status, 200) << synced.body;
    EXPECT_THAT(synced.body, StartsWith(R"([{"agentId":"codex","scopeId":"alpha","windowType":"secondary",)"));
    EXPECT_THAT(synced.body, HasSubstr(R"({"agentId":"codex","scopeId":"zeta","windowType":"primary",)"));
  }
  // Taken before the empty probe, as the text its answer has to match.
  const std::string stored = call("list_account_usage_windows", "{}").body;
  {
    // An answer without buckets is no failure: the sync returns the rows already stored.
    qz::testing::ScopedEnv empty("FAKE_CODEX_RATE_LIMITS", "{}");
    EXPECT_EQ(call("sync_agent_usage", R"({"agentId":"codex"})").body, stored);
  }
  // Without the answer the fake refuses the request as an API-key account does.
  EXPECT_THAT(call("sync_agent_usage", R"({"agentId":"codex"})").body,
              StartsWith(R"("Codex rate-limits read failed: {\"code\":-32600,)"));
}

// The Grok window is named by a word its billing period's label holds, in any
// letter case, or else by the period's length.
TEST_F(UsageSyncBridgeTest, GrokPeriodNamesTheWindow) {
  // BIWEEKLY contains "weekly" and so becomes "seven_day". A label with no known word and no
  // dates, such as "quarter", falls back to "usage". The last entry has no label, and January 1 to
  // 8 is seven days, hence "seven_day".
  const std::pair<const char*, const char*> periods[] = {
      {R"({"type":"Weekly"})", "seven_day"},
      {R"({"type":"DAILY"})", "daily"},
      {R"({"type":"monthly"})", "monthly"},
      {R"({"type":"BIWEEKLY"})", "seven_day"},
      {R"({"type":"quarter"})", "usage"},
      {R"({"start":"2026-01-01T00:00:00Z","end":"2026-01-08T00:00:00Z"})", "seven_day"},
  };
  for (const auto& [period, window_type] : periods) {
    // Names the period in a failure message, since all entries share the same assertions.
    SCOPED_TRACE(period);
    qz::testing::ScopedEnv billing(
        "FAKE_ACP_BILLING", std::string(R"({"config":{"creditUsagePercent":12,"currentPeriod":)") + period + "}}");
    const auto synced = call("sync_agent_usage", R"({"agentId":"grok"})");
    ASSERT_EQ(synced.status, 200) << synced.body;
    EXPECT_THAT(synced.body, HasSubstr(std::string(R"("windowType":")") + window_type + "\""));
  }
}

}  // namespace
}  // namespace qz::lib
