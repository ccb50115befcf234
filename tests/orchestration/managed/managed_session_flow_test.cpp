// The managed-session services on a real store and a real workspace tree:
// the tool decisions made without the user (also through the hook
// decision), the settlement after teardown and the run's cancellation.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agents/claude_code/approval_server/decision_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/run_session_cancellation.hpp"
#include "orchestration/managed/teardown_settlement.hpp"
#include "orchestration/managed/tool_check.hpp"
#include "orchestration/store/managed_sessions.hpp"
#include "sessions/session_core.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "../store/store_fixture.hpp"

namespace qz::orchestration::managed {
namespace {

namespace fs = std::filesystem;
using agents::ManagedToolVerdict;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using Kind = ManagedToolVerdict::Kind;

constexpr const char* kWriter = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kClaude = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Run r runs two agent steps: "write" (OpenCode, autonomous, scope
// src/a.txt) and "claude" (Claude Code, guarded), each on its first
// attempt, bound to its session and working in the worktree wt/ of the
// project project/.
class ManagedSessionFlow : public testing::StoreDatabase {
 protected:
  // The plan's scope and the paths in tool calls are resolved against real directories, so the
  // worktree and src/a.txt are created before anything refers to them.
  ManagedSessionFlow() {
    worktree = dir_.path() / "wt";
    fs::create_directories(worktree / "src");
    fs::create_directories(dir_.path() / "project");
    ::qz::testing::write_text_file(worktree / "src" / "a.txt");
    // Both steps share this workspace, so they differ only in agent and permission profile. The
    // write scope is the single file src/a.txt.
    const std::string node_tail =
        R"("workspace":{"access":"write","isolation":"worktree","writeScope":["src/a.txt"]},"acceptanceCriteria":[])";
    const std::string plan =
        R"({"edges":[],"nodes":[{"id":"write","kind":"agent_task",)" + node_tail +
        R"(,"executor":{"agentId":"opencode","modelId":"m","permissionProfile":"autonomous"}},)" +
        R"({"id":"claude","kind":"agent_task",)" + node_tail +
        R"(,"executor":{"agentId":"claude_code","modelId":"m","permissionProfile":"guarded"}}]})";
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r', '" + (dir_.path() / "project").string() + "', 'k', 'ship', '" + plan + "', 'running', 1, 1)");
    // Both attempts point at the same worktree directory. The session id stored here is what later
    // ties a tool call, which knows only its session, to a step and its plan.
    for (const auto& [node, session] : {std::pair{"write", kWriter}, std::pair{"claude", kClaude}}) {
      seed_attempt("r", node, 1, "running", ", session_id, worktree_path",
                   ", '" + std::string(session) + "', '" + worktree.string() + "'");
    }
    // The registry gets the lifecycle registry and the database before it is shared with the app
    // state, so work that enters through the state finds it fully connected.
    registry->attach(lifecycle, state->database);
    state->orchestration_sessions = registry;
  }

  // Registers the session and then marks it claimed and published by hand, as a spawn would. It
  // leaves policy_published unset, so a test that arms a turn has to set that itself. Returns null
  // if the registration fails.
  EntryHandle live(const char* session, const char* step) {
    auto reserved = register_managed_session(*registry, *database_, session, {"r", step, 1},
                                             OrchestrationSessionPurpose::kAgentTurn);
    EXPECT_THAT(reserved, IsOk());
    if (!reserved.has_value()) return nullptr;
    reserved->first->claimed = true;
    reserved->first->published = true;
    return reserved->first;
  }

  // Runs one tool check to its verdict. An allowed verdict holds the session's turn lock, so the
  // caller has to drop it before the next check on that session, which would otherwise wait for
  // the lock.
  ManagedToolVerdict check(const char* session, std::string tool, std::string_view input,
                           std::chrono::milliseconds attestation_wait = std::chrono::seconds(3)) {
    // An EXPECT, because ASSERT cannot be used in a function that returns a value; the inputs are
    // literals of this file and are expected to parse.
    auto parsed = json::parse(input);
    EXPECT_TRUE(parsed.has_value());
    ToolCheckContext context{*registry, lifecycle, state->database, attestation_wait};
    return ::qz::testing::block_on(pool.get_executor(),
                                   check_managed_session_tool(context, session, std::move(tool), std::move(*parsed)));
  }

  // Builds the input of a Read call with an absolute path: "src/a.txt" becomes the file below the
  // worktree, while a path that is already absolute is kept.
  std::string read(std::string_view path) const {
    return R"({"file_path":")" + (fs::path(path).is_absolute() ? std::string(path) : (worktree / path).string()) +
           R"("})";
  }

  fs::path worktree;
  RunLifecycleRegistry lifecycle;
  std::shared_ptr<ManagedSessionRegistry> registry = std::make_shared<ManagedSessionRegistry>();
  std::shared_ptr<agents::AppState> state =
      std::make_shared<agents::AppState>(std::shared_ptr<storage::Database>(std::shared_ptr<void>(), &*database_));
  // Shares the app state with the fixture, so the settlement and cancellation services, which take
  // a SessionCore, act on the same registry and maps that the tests inspect.
  sessions::SessionCore core{state};
  boost::asio::thread_pool pool{2};
};

// Decisions come from the plan stored with the run, not from the agent: the tool's exact name
// selects read, write or refusal, and the target is then held against the worktree or the write
// scope.
TEST_F(ManagedSessionFlow, ToolsAreDecidedFromTheFrozenStep) {
  EntryHandle entry = live(kWriter, "write");
  ManagedToolVerdict allowed = check(kWriter, "Read", R"({"file_path":"src/a.txt"})");
  EXPECT_EQ(allowed.kind, Kind::kAllowed) << allowed.text;
  // The grant keeps the session's turn and its run's state until it goes.
  EXPECT_TRUE(entry->turn_lock->is_locked());
  // Assigning an empty verdict destroys the grant, and with it the lock. The checks below need the
  // lock themselves.
  allowed = {};
  EXPECT_FALSE(entry->turn_lock->is_locked());

  struct Case {
    std::string tool;
    std::string input;
    Kind kind;
    std::string text;
  };
  const std::string outside = (dir_.path() / "other.txt").string();
  // A read may go anywhere in the workspace, a write only to the listed scope: src/b.txt lies in
  // the worktree and is still refused. Case counts both in paths, so SRC/A.TXT is not src/a.txt,
  // and in tool names, so "read" is not "Read".
  for (const Case& c : {
           Case{"TodoRead", "{}", Kind::kAllowed, ""},
           Case{"Write", R"({"file_path":"src/a.txt"})", Kind::kAllowed, ""},
           Case{"Read", R"({"file_path":")" + outside + R"("})", Kind::kDenied,
                "Managed read target is outside the frozen workspace"},
           Case{"Write", R"({"file_path":"SRC/A.TXT"})", Kind::kDenied,
                "Managed write target is outside the frozen workspace"},
           Case{"Write", R"({"file_path":"src/b.txt"})", Kind::kDenied,
                "Managed write target is outside the frozen workspace"},
           Case{"Bash", R"({"command":"ls"})", Kind::kDenied, "Managed orchestration does not authorize effectful tool Bash"},
           Case{"read", R"({"file_path":"src/a.txt"})", Kind::kDenied,
                "Managed orchestration does not authorize effectful tool read"},
           Case{"AskUserQuestion", "{}", Kind::kDenied,
                "Managed orchestration sessions cannot change mode or prompt the renderer"},
       }) {
    // The verdict lives for one pass of the loop, so a grant is released before the next row is
    // checked.
    ManagedToolVerdict verdict = check(kWriter, c.tool, c.input);
    EXPECT_EQ(verdict.kind, c.kind) << c.tool << " " << c.input << ": " << verdict.text;
    EXPECT_EQ(verdict.text, c.text) << c.tool;
  }

  // No attempt is bound to this id, so the check reports that the session is not its concern
  // instead of denying the tool.
  EXPECT_EQ(check("11111111-2222-3333-4444-555555555555", "Read", "{}").kind, Kind::kNotManaged);
  // An attempt bound to a session without a row in orchestration_managed_sessions. It is known to
  // the orchestrator, so it must not pass for an unmanaged session, yet there is no marker to
  // decide by.
  seed_attempt("r", "legacy", 1, "running", ", session_id", ", '22222222-2222-3333-4444-555555555555'");
  ManagedToolVerdict legacy = check("22222222-2222-3333-4444-555555555555", "Read", "{}");
  EXPECT_EQ(legacy.text, "Legacy managed session has no verifiable permission marker");

  // From here on the same Read that was allowed at the start fails: first because of the teardown
  // flag in memory, then because of the durable settlement.
  entry->request_teardown();
  ManagedToolVerdict torn = check(kWriter, "Read", R"({"file_path":"src/a.txt"})");
  EXPECT_EQ(torn.kind, Kind::kError);
  EXPECT_EQ(torn.text, std::string("Session ") + kWriter + " orchestration cancellation is in progress");
  ASSERT_THAT(settle_managed_session(*database_, kWriter), IsOk());
  // The entry's teardown flag is still set, yet the answer names the settlement, so the durable
  // marker is looked at before the entry's state.
  EXPECT_EQ(check(kWriter, "TaskGet", "{}").text, "Settled orchestration sessions cannot use tools");
}

// Forces one order of events: the check reads the marker, waits for the turn lock, the session is
// settled, and the lock comes free. A check that trusted its first reading would allow a tool for
// a settled session.
TEST_F(ManagedSessionFlow, ASettlementWhileTheCheckWaitsTurnsItIntoAnError) {
  EntryHandle entry = live(kWriter, "write");
  // Holding the turn lock keeps the check waiting at a known point.
  auto held = entry->turn_lock->try_lock();
  ASSERT_TRUE(held.has_value());
  // Counted after the lock was taken, so that a reference kept by `held` belongs to the baseline
  // and a rise can come only from the check.
  const long references = entry->turn_lock.use_count();
  ToolCheckContext context{*registry, lifecycle, state->database};
  auto pending = boost::asio::co_spawn(
      pool, check_managed_session_tool(context, kWriter, "Read", json::parse(R"({"file_path":"src/a.txt"})").value()),
      boost::asio::use_future);
  // The check takes the turn lock only once it has read the marker.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for the check's own reference to the lock, which shows that it has got past the marker.
  // The limit of 30 seconds keeps a broken check from hanging the test.
  while (entry->turn_lock.use_count() == references && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(entry->turn_lock.use_count(), references) << "the check never went for the turn lock";
  // Settle first and release second: in the other order the check could finish before the marker
  // has changed.
  ASSERT_THAT(settle_managed_session(*database_, kWriter), IsOk());
  held.reset();
  ManagedToolVerdict verdict = pending.get();
  EXPECT_EQ(verdict.kind, Kind::kError);
  EXPECT_EQ(verdict.text, "Managed orchestration permission marker changed during evaluation");
}

// A claude_code step needs one thing more than the OpenCode step: the provider's report that it
// runs under the expected policy. Until that arrives the check waits, for at most the time given
// by its context.
TEST_F(ManagedSessionFlow, AClaudeStepWaitsForItsPolicyAttestation) {
  EntryHandle entry = live(kClaude, "claude");
  // Nobody publishes during these 30 ms, so the wait runs out. The result is an error and not a
  // denial, since nothing has been decided about the tool.
  ManagedToolVerdict pending = check(kClaude, "Read", read("src/a.txt"), std::chrono::milliseconds(30));
  EXPECT_EQ(pending.kind, Kind::kError);
  EXPECT_EQ(pending.text, "Managed Claude policy attestation is pending");

  // Publishes from another thread while the check below waits. No rejection reason (nullopt) means
  // that the policy was attested.
  std::thread publisher([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(registry->publish_policy_attestation(kClaude, std::nullopt), IsOk());
  });
  const auto started = std::chrono::steady_clock::now();
  // The long wait gives the time limit below its meaning: the publication comes after about 100
  // ms, so a check that slept through its 30 seconds would exceed the 10 allowed.
  ManagedToolVerdict attested = check(kClaude, "Read", read("src/a.txt"), std::chrono::seconds(30));
  publisher.join();
  EXPECT_EQ(attested.kind, Kind::kAllowed) << attested.text;
  // Woken by the publication, not at the end of its wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Runs the same decisions through the approval hook, where an unmanaged session might be put to
// the user. For a managed session the verdict is final either way and no approval request is
// emitted.
TEST_F(ManagedSessionFlow, TheHookDecisionAsksNoUserForAManagedSession) {
  live(kWriter, "write");
  approval_server::testing::DecisionFixture fixture(state->database);
  // The decision fixture has an app state of its own; it has to be given this registry, or the
  // hook would not find the live entry.
  fixture.app_state->orchestration_sessions = registry;
  auto call = [&](std::string tool, std::string_view input) {
    auto hook = approval_server::testing::hook(kWriter, std::move(tool));
    hook.tool_input = json::parse(input).value();
    return fixture.decide(std::move(hook));
  };
  approval_server::HookResponse allowed = call("Edit", R"({"file_path":"src/a.txt"})");
  EXPECT_TRUE(allowed.allowed());
  ASSERT_TRUE(allowed.managed.has_value());
  // The response carries the grant with it, so the turn stays locked for as long as the response
  // exists.
  EXPECT_TRUE(allowed.managed->holds != nullptr);
  // Releases that grant before the second call, which concerns the same session.
  allowed = {};
  approval_server::HookResponse denied = call("Write", R"({"file_path":"SRC/A.TXT"})");
  EXPECT_FALSE(denied.allowed());
  EXPECT_EQ(denied.reason, "Managed write target is outside the frozen workspace");
  EXPECT_TRUE(fixture.emitter.named(approval_server::kToolApprovalRequestEvent).empty());
}

// Sets up the three places that know the session, the stored row, the live map and the map of CLI
// ids, and follows the settlement through them and through the registry.
TEST_F(ManagedSessionFlow, SettlementClosesTheSessionAndReleasesItsSlot) {
  EntryHandle entry = live(kWriter, "write");
  // The stored CLI id is deliberately older than the one in memory below, to show which of them
  // survives the close.
  sql(std::string("INSERT INTO sessions (id, name, project_path, status, created_at, cli_session_id, model, was_open) "
                  "VALUES ('") +
      kWriter + "', 'n', '/p', 'connected', 'now', 'cli-old', 'model-old', 1)");
  (*state->live_sessions.lock())[kWriter] = agents::LiveSessionRecord{"/p", {}, {}};
  (*state->cli_session_ids.lock())[kWriter] = "cli-new";

  // Settlement follows a requested teardown; with no turn dispatched, it is also what leads to the
  // cancelled terminal checked further down.
  entry->request_teardown();
  SettlementContext context{core, *registry, lifecycle};
  auto settled = ::qz::testing::block_on(pool.get_executor(),
                                         settle_managed_session_after_teardown(context, kWriter, entry));
  ASSERT_THAT(settled, IsOk());
  EXPECT_TRUE(entry->retired);
  EXPECT_FALSE(registry->is_native_managed(kWriter));
  EXPECT_EQ(state->live_sessions.lock()->at(kWriter).status, agents::LiveSessionStatus::kClosed);
  EXPECT_FALSE(state->cli_session_ids.lock()->contains(kWriter));
  // The id from memory, cli-new, has replaced cli-old in the row before its map entry was dropped.
  // In the reverse order the newer id would be lost.
  EXPECT_EQ(text(std::string("SELECT status || ':' || cli_session_id FROM sessions WHERE id = '") + kWriter + "'"),
            "closed:cli-new");
  // The marker is kept and stamped, not deleted, so later tool calls of this session can still be
  // recognised as settled.
  EXPECT_EQ(text(std::string("SELECT settled_at IS NOT NULL FROM orchestration_managed_sessions WHERE session_id = '") +
                 kWriter + "'"),
            "1");
  // A teardown before any dispatch leaves a cancelled terminal behind.
  EXPECT_TRUE(std::holds_alternative<ManagedTerminalEnvelope>((*entry->turn_state.lock())->terminal));

  // A private review entry is refused by this path whatever its session id; its cleanup belongs to
  // the backend's review code.
  auto reviewer = std::make_shared<OrchestrationSessionEntry>(OrchestrationAgentSessionOwner{"r", "write", 1},
                                                              OrchestrationSessionPurpose::kPrivateReview);
  EXPECT_THAT(::qz::testing::block_on(pool.get_executor(),
                                      settle_managed_session_after_teardown(context, kClaude, reviewer)),
              HasError(std::string("Session ") + kClaude + " private review capability requires backend review cleanup"));
}

// A failure text without a terminal is an intermediate state: the provider has failed, but the
// turn's end is not yet recorded. The wait covers that gap.
TEST_F(ManagedSessionFlow, APendingFailureIsAwaitedOnlyUntilItsTerminalArrives) {
  EntryHandle entry = live(kWriter, "write");
  // Arming is refused until the writer policy is published, and a turn that was never armed would
  // not take the failure sent below.
  entry->policy_published = true;
  ASSERT_THAT(registry->arm_writer_turn_attestation(kWriter, {"r", "write", 1}), IsOk());
  (*entry->turn_state.lock())->failure_text = "provider exited";
  // Supplies the terminal from another thread after 20 ms. The wait may last 30 seconds, so
  // finishing in under 10 shows that it ended on the terminal and not on its limit.
  std::thread failer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(registry->fail_writer_dispatch(kWriter, {"r", "write", 1}, "pipe closed"), IsOk());
  });
  const auto started = std::chrono::steady_clock::now();
  auto waited = ::qz::testing::block_on(
      pool.get_executor(), await_pending_turn_terminal(*registry, kWriter, std::chrono::seconds(30)));
  failer.join();
  ASSERT_THAT(waited, IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE((*entry->turn_state.lock())->has_terminal());
}

// The session was reserved but never claimed by a spawn, so there is no process to stop.
// Cancelling gives the reservation back, in the registry as well as in the store.
TEST_F(ManagedSessionFlow, CancellingTheRunReleasesAReservationThatNeverStarted) {
  // An attempt that already names a session counts as started; clearing the id leaves the
  // reservation as the only trace of the session.
  sql("UPDATE orchestration_step_attempts SET session_id = NULL WHERE node_id = 'write'");
  auto reserved = register_managed_session(*registry, *database_, kWriter, {"r", "write", 1},
                                           OrchestrationSessionPurpose::kAgentTurn);
  ASSERT_THAT(reserved, IsOk());
  auto failure = ::qz::testing::block_on(pool.get_executor(), cancel_run_managed_sessions(core, "r"));
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_TRUE(reserved->first->teardown_requested);
  EXPECT_TRUE(reserved->first->retired);
  EXPECT_FALSE(registry->is_native_managed(kWriter));
  // Unlike a settled session, a released reservation leaves no row at all.
  EXPECT_EQ(text(std::string("SELECT count(*) FROM orchestration_managed_sessions WHERE session_id = '") + kWriter +
                 "'"),
            "0");
}

}  // namespace
}  // namespace qz::orchestration::managed
