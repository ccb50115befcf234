// Review gate execution end to end on a real repository and main database,
// with the fake Claude Code CLI as the reviewer: the verdict, its usage and
// the settlement, the replay, the refusals before anything is started, the
// run's deadline at the send, and the stale-reservation cut-off.

#include "orchestration/gates/review_gate_execution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <climits>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "git/review/review_snapshot.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/surface/run_lifecycle_bodies.hpp"
#include "review_fixture.hpp"
#include "sessions/session_core.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/live_fake_session.hpp"

namespace qz::orchestration::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Writer `build` feeds the read-only review gate of a schema-version-2 plan.
constexpr std::string_view kV2ReviewPlan =
    R"({"schemaVersion":2,"nodes":[{"id":"build","kind":"agent_task","workspace":{"access":"write"}},)"
    R"({"id":"review","kind":"review_gate","title":"Check the build","acceptanceCriteria":["builds"],)"
    R"("executor":{"agentId":"AGENT","modelId":"sonnet","effort":"high"},"timeoutMs":300000,)"
    R"("workspace":{"access":"read_only"}}],"definitionSnapshot":{"edges":[{"from":"build","to":"review"}]}})";

// A reviewer whose delivery never settles; it notes whether the live
// session table was free while the delivery ran.
class StalledReviewer final : public ::qz::testing::FakeAgentSession {
 public:
  StalledReviewer(agents::AppState& state, std::string session_id, std::atomic<int>& table_free)
      : FakeAgentSession(agents::AgentId::kClaudeCode, std::move(session_id)), state_(state), table_free_(table_free) {}

  std::optional<Result<agents::DetachedAgentTask<>, agents::AgentError>> begin_send_prompt(
      std::string, std::optional<std::int64_t>) override {
    return Result<agents::DetachedAgentTask<>, agents::AgentError>(stall(state_, table_free_));
  }
  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    return Result<agents::DetachedAgentTask<>, agents::AgentError>(stopped());
  }

 private:
  static agents::DetachedAgentTask<> stall(agents::AppState& state, std::atomic<int>& table_free) {
    table_free.store(state.live_agents.try_lock().has_value() ? 1 : 0);
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(boost::asio::use_awaitable);
    co_return Result<void, agents::AgentError>{};
  }
  static agents::DetachedAgentTask<> stopped() { co_return Result<void, agents::AgentError>{}; }

  agents::AppState& state_;
  std::atomic<int>& table_free_;
};

// A reviewer that takes the request and never answers; the promise is kept
// once the request went out. Its stop takes a moment, as a reviewer winding
// down does, so a cancel that did not wait for the review answers first; or
// it cannot be stopped at all.
class SilentReviewer final : public ::qz::testing::FakeAgentSession {
 public:
  SilentReviewer(std::string session_id, std::promise<void>& prompted, bool stoppable)
      : FakeAgentSession(agents::AgentId::kClaudeCode, std::move(session_id)),
        prompted_(prompted),
        stoppable_(stoppable) {}

  std::optional<Result<agents::DetachedAgentTask<>, agents::AgentError>> begin_send_prompt(
      std::string, std::optional<std::int64_t>) override {
    return Result<agents::DetachedAgentTask<>, agents::AgentError>(taken(prompted_));
  }
  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    if (!stoppable_) return FakeAgentSession::prepare_abort_safe_shutdown();
    return Result<agents::DetachedAgentTask<>, agents::AgentError>(stopped());
  }

 private:
  static agents::DetachedAgentTask<> taken(std::promise<void>& prompted) {
    prompted.set_value();
    co_return Result<void, agents::AgentError>{};
  }
  static agents::DetachedAgentTask<> stopped() {
    boost::asio::steady_timer winding_down(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await winding_down.async_wait(boost::asio::use_awaitable);
    co_return Result<void, agents::AgentError>{};
  }

  std::promise<void>& prompted_;
  bool stoppable_;
};

// Holds still until armed; from then on each reading moves on by 1 ms, so
// the reads after the reviewer's start are told apart.
class SteppingClock final : public time::Clock {
 public:
  explicit SteppingClock(std::int64_t at_ms) : at_ms_(at_ms) {}
  [[nodiscard]] time::TimePoint now() const override {
    return time::from_unix_millis(armed_.load() ? at_ms_.fetch_add(1) : at_ms_.load());
  }
  void arm() { armed_.store(true); }

 private:
  mutable std::atomic<std::int64_t> at_ms_;
  std::atomic<bool> armed_{false};
};

class ReviewGateExecutionTest : public ReviewRunTest {
 protected:
  static constexpr std::int64_t kNowMs = 1'800'000'000'000;

  ReviewGateExecutionTest() {
    use_agent("claude_code");
    sql("UPDATE orchestration_step_attempts SET status = 'running', budget_admitted_at = 1");
    sql("UPDATE orchestration_runs SET started_at = 1");
    writer_commits("b.txt", "b\n");
    std::filesystem::create_directories(home_dir_.path() / "runtime");
    state_->orchestration_sessions = sessions_;
    state_->approval_broker = std::make_shared<agents::ApprovalBroker>();
    app_.state().manage(state_);
    // A managed Claude reviewer starts only with the approval server up.
    approval_server::ApprovalServerOptions options;
    options.decision.broker = state_->approval_broker;
    auto server = approval_server::ApprovalServer::start(app_, std::move(options));
    EXPECT_TRUE(server.has_value());
    if (server.has_value()) {
      approval_server_ = std::move(*server);
      state_->approval_broker->publish_approval_port(approval_server_->port());
    }
  }
  ~ReviewGateExecutionTest() override {
    runtime_->shutdown();
    approval_server_.reset();
  }

  void use_agent(std::string_view agent) {
    std::string plan(kV2ReviewPlan);
    plan.replace(plan.find("AGENT"), 5, agent);
    sql("UPDATE orchestration_runs SET plan_json = '" + plan + "'");
  }

  ReviewerLauncher fake_reviewer() {
    return {
        .locate = [](agents::AgentId) -> boost::asio::awaitable<Result<std::string, agents::AgentError>> {
          co_return ::qz::testing::fake_claude_cli();
        },
        .start = [this](agents::AgentId, shell::ApplicationHandle app, std::string cli,
                        std::optional<std::uint16_t> port, agents::AgentSpawnConfig config)
            -> boost::asio::awaitable<Result<agents::AgentHandle, agents::AgentError>> {
          last_config_ = config;
          agents::claude_code::ClaudeSpawnOptions options;
          options.path_value = "/usr/local/bin:/usr/bin:/bin";
          options.title_helper = "/bin/true";
          auto started = co_await agents::claude_code::spawn_claude_process(std::move(app), std::move(cli), port,
                                                                            std::move(config), options);
          if (stepping_) stepping_->arm();
          if (!started.has_value()) co_return fail(std::move(started).error());
          co_return agents::AgentHandle(std::move(*started));
        },
    };
  }

  ReviewerLauncher stalled_reviewer() {
    ReviewerLauncher launcher = fake_reviewer();
    launcher.start = [this](agents::AgentId, shell::ApplicationHandle, std::string, std::optional<std::uint16_t>,
                            agents::AgentSpawnConfig config)
        -> boost::asio::awaitable<Result<agents::AgentHandle, agents::AgentError>> {
      co_return agents::AgentHandle(std::make_unique<StalledReviewer>(*state_, config.session_id, table_free_));
    };
    return launcher;
  }

  ReviewerLauncher silent_reviewer(std::promise<void>& prompted, bool stoppable) {
    ReviewerLauncher launcher = fake_reviewer();
    launcher.start = [&prompted, stoppable](agents::AgentId, shell::ApplicationHandle, std::string,
                                            std::optional<std::uint16_t>, agents::AgentSpawnConfig config)
        -> boost::asio::awaitable<Result<agents::AgentHandle, agents::AgentError>> {
      co_return agents::AgentHandle(std::make_unique<SilentReviewer>(config.session_id, prompted, stoppable));
    };
    return launcher;
  }

  struct CancelledReview {
    Result<OrchestrationRun, std::string> cancel;
    Result<OrchestrationReviewGateResult, std::string> review;
    // What was left the moment the cancel answered: the run's registered
    // sessions and whether any agent still lived.
    std::size_t sessions_at_cancel = 0;
    bool agents_at_cancel = false;
  };
  // Starts the review, cancels its run once the request reached the
  // reviewer, notes what was left when the cancel answered, and waits for
  // the review's answer.
  CancelledReview cancel_during_review(bool stoppable) {
    std::promise<void> prompted;
    auto request_sent = prompted.get_future();
    const ReviewGateServices services{.app = app_,
                                      .core = core_,
                                      .lifecycle = lifecycle_,
                                      .sessions = *sessions_,
                                      .launcher = silent_reviewer(prompted, stoppable),
                                      .clock = time::system_clock()};
    std::promise<Result<OrchestrationReviewGateResult, std::string>> reviewed;
    auto review = reviewed.get_future();
    boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), execute_review_gate(services, request()),
                          [&reviewed](std::exception_ptr, Result<OrchestrationReviewGateResult, std::string> answer) {
                            reviewed.set_value(std::move(answer));
                          });
    const bool sent = request_sent.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    EXPECT_TRUE(sent);
    auto gates = std::make_shared<CommandGateRegistry>();
    const RunLifecycleContext context{.core = core_, .lifecycle = lifecycle_, .gates = *gates, .app = app_};
    auto cancelled = ::qz::testing::block_on(runtime_->executor(), cancel_run_body(context, "r1", std::nullopt));
    // The review's answer reaches the future from its own strand a moment
    // after the call has ended, so what the cancel waited for is read here.
    auto left = sessions_->list_run_session_entries("r1");
    EXPECT_TRUE(left.has_value());
    const std::size_t sessions_left = left.has_value() ? left->size() : 0;
    const bool agents_left = !no_live_agents();
    auto answer = review.get();
    return {std::move(cancelled), std::move(answer), sessions_left, agents_left};
  }
  bool no_live_agents() {
    return ::qz::testing::block_on(runtime_->executor(), [this]() -> boost::asio::awaitable<bool> {
      auto agents_table = co_await state_->live_agents.lock();
      co_return agents_table->empty();
    }());
  }

  Result<OrchestrationReviewGateResult, std::string> execute(OrchestrationReviewGateInput input,
                                                             const time::Clock& clock = time::system_clock(),
                                                             std::optional<ReviewerLauncher> launcher = {}) {
    ReviewGateServices services{.app = app_,
                                .core = core_,
                                .lifecycle = lifecycle_,
                                .sessions = *sessions_,
                                .launcher = launcher ? std::move(*launcher) : fake_reviewer(),
                                .clock = clock};
    return ::qz::testing::block_on(runtime_->executor(), execute_review_gate(services, std::move(input)));
  }

  std::string review_row(std::string_view column) {
    return text("SELECT COALESCE(CAST(" + std::string(column) +
                " AS TEXT), 'NULL') FROM orchestration_review_executions");
  }
  // A reserved row of the request left by an earlier call.
  void seed_reservation(std::int64_t created_at) {
    const auto in = request();
    sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
        "source_sha, target_sha, target_branch, status, created_at) VALUES ('old', 'r1', 'build', 1, 'review', "
        "'0b7c6d5e-4f3a-4b2c-9d1e-0f1a2b3c4d5e', '" +
        in.source_sha + "', '" + in.target_sha + "', 'main', 'reserved', " + std::to_string(created_at) +
        "); INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
        "VALUES ('0b7c6d5e-4f3a-4b2c-9d1e-0f1a2b3c4d5e', 'r1', 'build', 1, 'private_review', 1)");
  }

  ::qz::testing::ScopedTempDir home_dir_;
  ::qz::testing::ScopedEnv home_{"HOME", home_dir_.path().string()};
  ::qz::testing::ScopedEnv data_{"QUILLARBOR_APP_DATA_DIR", (home_dir_.path() / "data").string()};
  ::qz::testing::ScopedEnv qhome_{"QUILLARBOR_HOME", (home_dir_.path() / "qhome").string()};
  ::qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (home_dir_.path() / "runtime").string()};
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  shell::ApplicationHandle app_;
  std::shared_ptr<agents::AppState> state_ =
      std::make_shared<agents::AppState>(std::shared_ptr<storage::Database>(std::shared_ptr<void>(), &*database_));
  sessions::SessionCore core_{state_};
  std::shared_ptr<managed::ManagedSessionRegistry> sessions_ = std::make_shared<managed::ManagedSessionRegistry>();
  RunLifecycleRegistry lifecycle_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
  std::optional<agents::AgentSpawnConfig> last_config_;
  SteppingClock* stepping_ = nullptr;
  std::atomic<int> table_free_{-1};
};

TEST_F(ReviewGateExecutionTest, AttestedPassIsStoredSettledAndReplayed) {
  auto first = execute(request());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->success) << first->error.value_or("");
  EXPECT_EQ(first->error, std::nullopt);
  EXPECT_EQ(first->output, "Every criterion holds.\nORCHESTRATION_VERDICT: PASS");
  EXPECT_EQ(first->cost_usd, 0.25);
  EXPECT_EQ(first->input_tokens, 120u);
  EXPECT_EQ(first->output_tokens, 34u);
  EXPECT_EQ(first->duration_ms, 7u);
  EXPECT_EQ(review_row("status"), "completed");
  EXPECT_THAT(review_row("result_json"), HasSubstr(R"("costUsd":0.25)"));
  // The reviewer ran read-only instructions in its snapshot, which is gone.
  ASSERT_TRUE(last_config_.has_value());
  EXPECT_EQ(last_config_->system_prompt->size(), 177u);
  EXPECT_EQ(last_config_->additional_instructions, std::nullopt);
  EXPECT_THAT(*last_config_->working_dir, HasSubstr(review_row("session_id")));
  EXPECT_FALSE(std::filesystem::exists(*last_config_->working_dir));
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions WHERE settled_at IS NULL"), "0");
  EXPECT_TRUE(::qz::testing::block_on(runtime_->executor(), [this]() -> boost::asio::awaitable<bool> {
    auto agents_table = co_await state_->live_agents.lock();
    co_return agents_table->empty();
  }()));

  // Again: the first result, and no reviewer or managed session of its own.
  last_config_.reset();
  auto again = execute(request());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->execution_id, first->execution_id);
  EXPECT_EQ(again->cost_usd, 0.25);
  EXPECT_FALSE(last_config_.has_value());
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions"), "1");
}

// An OpenCode reviewer, started by its own adapter in the snapshot, attests
// the same way; its cost comes from the priced usage of its turn.
TEST_F(ReviewGateExecutionTest, OpenCodeReviewerPassesWithItsPricedUsage) {
  use_agent("opencode");
  std::string plan = text("SELECT plan_json FROM orchestration_runs");
  plan.replace(plan.find("\"sonnet\""), 8, "\"anthropic/sonnet\"");
  sql("UPDATE orchestration_runs SET plan_json = '" + plan + "'");
  ReviewerLauncher launcher = fake_reviewer();
  launcher.locate = [](agents::AgentId) -> boost::asio::awaitable<Result<std::string, agents::AgentError>> {
    co_return std::string(QZ_FAKE_ACP);
  };
  launcher.start =
      [](agents::AgentId agent, shell::ApplicationHandle app, std::string cli, std::optional<std::uint16_t> port,
         agents::AgentSpawnConfig config) -> boost::asio::awaitable<Result<agents::AgentHandle, agents::AgentError>> {
    co_return co_await agents::adapter_for(agent)->start_session(std::move(app), std::move(cli), port,
                                                                 std::move(config));
  };
  auto reviewed = execute(request(), time::system_clock(), std::move(launcher));
  ASSERT_TRUE(reviewed.has_value()) << reviewed.error();
  EXPECT_TRUE(reviewed->success) << reviewed->error.value_or("");
  EXPECT_EQ(reviewed->cost_usd, 0.25);
  EXPECT_EQ(reviewed->input_tokens, 120u);
  EXPECT_EQ(reviewed->output_tokens, 34u);
  EXPECT_EQ(review_row("status"), "completed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions WHERE settled_at IS NULL"), "0");
}

// A passed review whose completion cannot be written is failed with the
// attested usage kept, and the stored result no longer reads as a pass.
TEST_F(ReviewGateExecutionTest, APassThatCannotBeStoredIsKeptAsAFailedResult) {
  sql("CREATE TRIGGER refuse_completion BEFORE UPDATE OF status ON orchestration_review_executions "
      "WHEN NEW.status = 'completed' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto reviewed = execute(request());
  ASSERT_FALSE(reviewed.has_value());
  EXPECT_THAT(reviewed.error(), StartsWith("Cannot persist completed review gate result: "));
  EXPECT_EQ(review_row("status"), "failed");
  EXPECT_THAT(review_row("error_message"), StartsWith("Cannot persist completed review gate result: "));
  EXPECT_THAT(review_row("error_message"), Not(HasSubstr("; ")));
  const std::string stored = review_row("result_json");
  EXPECT_THAT(stored, HasSubstr(R"("success":false)"));
  EXPECT_THAT(stored, HasSubstr(R"("error":"Cannot persist completed review gate result: )"));
  EXPECT_THAT(stored, HasSubstr(R"("costUsd":0.25,"inputTokens":120,"outputTokens":34)"));
}

TEST_F(ReviewGateExecutionTest, VerdictWithAnotherTokenDoesNotPass) {
  // The fake reviewer answers with the token its checkout holds.
  writer_commits(".fake-reviewer-token", "4c3b2a19-0f8e-4d7c-9b6a-5f4e3d2c1b0a");
  auto reviewed = execute(request());
  ASSERT_TRUE(reviewed.has_value()) << reviewed.error();
  EXPECT_FALSE(reviewed->success);
  EXPECT_TRUE(reviewed->error.has_value());
  EXPECT_EQ(review_row("status"), "completed");
}

TEST_F(ReviewGateExecutionTest, RefusalsBeforeAnythingIsStarted) {
  struct Case {
    const char* name;
    std::function<void(OrchestrationReviewGateInput&)> change;
    const char* agent;
    std::string expected;
  };
  const Case cases[] = {
      {"zero limit", [](auto& in) { in.timeout_ms = 0; }, "claude_code",
       "Review gate timeout must fit the positive durable integer range"},
      {"limit past the signed range", [](auto& in) { in.timeout_ms = 9'223'372'036'854'775'808ULL; }, "claude_code",
       "Review gate timeout must fit the positive durable integer range"},
      {"short source", [](auto& in) { in.source_sha.pop_back(); }, "claude_code",
       "Review sourceSha must be a full hexadecimal Git object id"},
      {"codex route", [](auto&) {}, "codex",
       "Managed Codex orchestration is unavailable because the current Codex sandbox cannot confine reads to the "
       "frozen workspace; choose Claude Code or OpenCode"},
  };
  for (const Case& c : cases) {
    use_agent(c.agent);
    auto in = request();
    c.change(in);
    auto refused = execute(in);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.expected) << c.name;
  }
  EXPECT_FALSE(last_config_.has_value());
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_review_executions"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions"), "0");
}

// Without a run deadline the send is bounded by the gate's limit, and the
// live session table stays free while it runs.
TEST_F(ReviewGateExecutionTest, StalledSendLeavesTheSessionTableFreeAndTimesOut) {
  std::string plan = text("SELECT plan_json FROM orchestration_runs");
  plan.replace(plan.find("300000"), 6, "300");
  sql("UPDATE orchestration_runs SET plan_json = '" + plan + "'");
  auto in = request();
  in.timeout_ms = 300;
  auto stalled = execute(in, time::system_clock(), stalled_reviewer());
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(),
            "Provider usage attestation unavailable after dispatch: private review ended after provider enqueue "
            "without complete terminal usage: review agent turn timed out before completion");
  EXPECT_EQ(table_free_.load(), 1);
  // The request may have reached the provider: the execution and the run fail.
  EXPECT_EQ(review_row("status"), "failed");
  EXPECT_EQ(text("SELECT status FROM orchestration_runs"), "failed");
}

// The deadline passes between the durable intent and the send: the request
// never goes out and the intent is undone.
TEST_F(ReviewGateExecutionTest, DeadlineReachedAtTheSendIsDeniedAndClearsTheIntent) {
  SteppingClock clock(kNowMs);
  stepping_ = &clock;
  // The intent reads kNowMs, the send kNowMs + 1: the deadline itself.
  sql("UPDATE orchestration_runs SET budget_json = '{\"maxDurationMs\":" + std::to_string(kNowMs) + "}'");
  auto denied = execute(request(), clock);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), "V2 private review dispatch denied because run r1 reached its backend duration deadline");
  EXPECT_EQ(review_row("status"), "failed");
  EXPECT_EQ(review_row("dispatched_at"), "NULL");
  EXPECT_EQ(text("SELECT status FROM orchestration_runs"), "running");
}

// A temporary folder whose path leaves no room for the snapshot root: the
// review ends with the root's cause before any reviewer is started.
TEST_F(ReviewGateExecutionTest, ASnapshotRootThatCannotBeLookedAtEndsTheReviewBeforeTheReviewer) {
  ::qz::testing::ScopedTempDir temp;
  auto deep = std::filesystem::canonical(temp.path());
  const std::size_t wanted = PATH_MAX - git::review_snapshot_root_name().size();
  while (deep.string().size() + 1 + NAME_MAX < wanted) deep /= std::string(NAME_MAX, 'd');
  deep /= std::string(wanted - deep.string().size() - 1, 'e');
  std::filesystem::create_directories(deep);
  ::qz::testing::ScopedEnv tmpdir("TMPDIR", deep.string());
  auto refused = execute(request());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Cannot inspect review snapshot root: File name too long");
  EXPECT_FALSE(last_config_.has_value());
}

// Cancelling the run while its reviewer is silent stops the review: by the
// time the cancel answers, the review has ended, its reviewer is gone and its
// session has left the registry.
TEST_F(ReviewGateExecutionTest, CancellingTheRunEndsItsReviewBeforeTheCancelAnswers) {
  auto [cancelled, review, sessions_at_cancel, agents_at_cancel] = cancel_during_review(true);
  EXPECT_EQ(sessions_at_cancel, 0U);
  EXPECT_FALSE(agents_at_cancel);
  // The request may have reached the provider: the review's unattested
  // usage fails the run while it is being cancelled.
  ASSERT_FALSE(review.has_value());
  EXPECT_EQ(review.error(),
            "Provider usage attestation unavailable after dispatch: private review ended after provider enqueue "
            "without complete terminal usage: Orchestration run was cancelled during review");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Run r1 became failed during cleanup, not cancelled");
  EXPECT_EQ(review_row("status"), "failed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions WHERE settled_at IS NULL"), "0");
  EXPECT_EQ(text("SELECT status FROM orchestration_runs"), "failed");
}

// A review whose reviewer cannot be stopped ends keeping its ownership; the
// cancel does not wait for it for good but goes on to the run's close-out.
TEST_F(ReviewGateExecutionTest, ACancelGoesOnWhenTheCancelledReviewKeepsItsOwnership) {
  auto [cancelled, review, sessions_at_cancel, agents_at_cancel] = cancel_during_review(false);
  EXPECT_EQ(sessions_at_cancel, 0U);
  ASSERT_FALSE(review.has_value());
  EXPECT_THAT(review.error(), HasSubstr("; additionally failed to settle private review: Session "));
  EXPECT_THAT(review.error(), HasSubstr(" cannot prepare abort-safe shutdown: Send failed: fake agent"));
  // The close-out settled what the review kept.
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Run r1 became failed during cleanup, not cancelled");
  EXPECT_EQ(review_row("status"), "failed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions WHERE settled_at IS NULL"), "0");
  auto left = sessions_->list_run_session_entries("r1");
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty());
}

TEST_F(ReviewGateExecutionTest, StaleReservationIsRecoveredFromThirtySecondsOn) {
  const time::ManualClock clock(time::from_unix_millis(kNowMs));
  seed_reservation(kNowMs - 29'999);
  auto young = execute(request(), clock);
  ASSERT_FALSE(young.has_value());
  EXPECT_EQ(young.error(),
            std::string(kRefused) + "review gate has an unfinished execution; recovery must settle it before retry");
  EXPECT_EQ(review_row("status"), "reserved");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_managed_sessions"), "1");

  sql("UPDATE orchestration_review_executions SET created_at = " + std::to_string(kNowMs - 30'000));
  auto recovered = execute(request(), clock);
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error(),
            "Recovered interrupted review execution old as failed because no backend owner or process remained. Retry "
            "the writer through a new orchestration attempt.");
  EXPECT_EQ(review_row("status"), "failed");
  auto consumed = execute(request(), clock);
  ASSERT_FALSE(consumed.has_value());
  EXPECT_THAT(consumed.error(),
              StartsWith(std::string(kRefused) + "review gate was already consumed by a failed execution: "));
  EXPECT_FALSE(last_config_.has_value());
}

}  // namespace
}  // namespace qz::orchestration::testing
