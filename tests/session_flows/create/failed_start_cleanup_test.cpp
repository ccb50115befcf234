// What a failed session start gives back: a start whose agent already ran
// (the fake Claude CLI, a real worktree, the real database) and the managed
// start's roll-back and settlement with an orchestration registry double.

#include "session_flows/create/failed_start_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/events/orchestration_sessions.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "core/log/capture_logs.hpp"
#include "language_services/language_service_manager.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "recall/harvester/recall_watchers.hpp"
#include "session_flows/close/close_session.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_writes.hpp"
#include "support/result_matchers.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/create/isolated_worktree.hpp"

namespace qz::session_flows {
namespace failed_start_cleanup_test {

using qz::testing::block_on;
using qz::testing::HasError;
using qz::testing::HasValue;
using qz::testing::LiveSessionSandbox;

// Both ids are well-formed UUIDs on purpose: settlement rejects anything else, as the "not a UUID"
// case below shows. Replacing one with a readable label would make the managed tests fail on that
// check and not on what they are about.
constexpr const char* kSessionId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kOtherId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Recall switched on, with the recall feature's hold table installed (no
// starter: its entries only count their holds).
std::shared_ptr<recall::RecallWatchers> enable_recall(LiveSessionSandbox& sandbox) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // the settings are complete on disk before any session is created.
  std::ofstream(sandbox.data_dir() / "settings.json") << R"({"recall":{"enabled":true,"mode":"suggested"}})";
  auto watchers = std::make_shared<recall::RecallWatchers>();
  // The state and the caller share one table, which lets a test read the hold counts that session
  // starts and closes change.
  sandbox.state().recall_watchers = watchers;
  return watchers;
}

void insert_starting_row(LiveSessionSandbox& sandbox, const std::string& id, const std::string& project) {
  // A failed insert is reported by the expectation at the end, but the helper still returns, so
  // the calling test goes on with the row absent.
  auto inserted = storage::insert_session_row(*sandbox.state().database,
                                              storage::NewSessionRow{.id = id,
                                                                     .name = "Session",
                                                                     .project_path = project,
                                                                     .status = "starting",
                                                                     .created_at = "2026-01-01T00:00:00Z",
                                                                     .model = std::nullopt,
                                                                     .icon_index = 0,
                                                                     .agent_id = "claude_code"});
  EXPECT_TRUE(inserted.has_value());
}

std::size_t stored_row_count(LiveSessionSandbox& sandbox) {
  auto rows = storage::list_session_rows(*sandbox.state().database);
  EXPECT_TRUE(rows.has_value());
  // A failed query gives 0 after the expectation above has already failed the test, so an expected
  // count of 0 cannot pass on an unreadable table.
  return rows.has_value() ? rows->size() : 0;
}

// Counts the records in git's porcelain listing. The main checkout is one of them, so a result of
// 1 means that no added worktree is registered any more.
std::size_t git_worktree_count(const LiveSessionSandbox& sandbox) {
  const auto listed = sandbox.repo().git_output("worktree list --porcelain");
  std::size_t count = 0;
  // The first record opens the output with no newline before it; later ones must start a line, so
  // a path that contains "worktree " is not counted. For "worktree /a\nHEAD 1\n\nworktree /b" the
  // matches are at 0 and at the newline before the second record, giving 2. Searching from at + 1
  // keeps a match from being found twice.
  for (std::size_t at = listed.find("worktree "); at != std::string::npos; at = listed.find("\nworktree ", at + 1)) {
    ++count;
  }
  return count;
}

bool agent_registered(LiveSessionSandbox& sandbox, const std::string& id) {
  // The coroutine reaches its captures through the lambda object, not through copies in its own
  // frame. The lambda must therefore stay alive until the coroutine ends, which holds here because
  // block_on waits for the result.
  auto check = [&]() -> boost::asio::awaitable<bool> {
    auto agents = co_await sandbox.state().live_agents.lock();
    co_return agents->contains(id);
  };
  return block_on(sandbox.runtime().executor(), check());
}

// Takes the live record of a starting session away when the start reports
// "Ready", the one failure the start can meet after its agent runs; notes
// whether the agent's process was alive at that moment.
class RecordVanishesWhenReady : public shell::EventSink {
 public:
  // Keeps only a reference, so the state must outlive any event delivered to this sink.
  explicit RecordVanishesWhenReady(agents::AppState& state) : state_(state) {}
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    constexpr std::string_view kPrefix = "session-start-progress-";
    // The quotes are part of the search, so "Ready" has to appear as a whole JSON string and not
    // as a piece of a longer message.
    if (!event.starts_with(kPrefix) || payload.find("\"Ready\"") == std::string::npos) return;
    // The session id is whatever follows the prefix in the event name:
    // "session-start-progress-6f1c..." gives "6f1c...".
    const std::string id(event.substr(kPrefix.size()));
    // The guard on the live sessions is a temporary and is released at the end of this statement,
    // so it is never held together with mutex_.
    state_.live_sessions.lock()->erase(id);
    std::lock_guard lock(mutex_);
    // The receipt check succeeds once the process is proven gone, hence the negation. The test
    // runs the same check after the failed start and expects the opposite answer.
    process_alive_when_ready_ = !agents::check_process_ownership_receipt(id).has_value();
  }
  bool process_alive_when_ready() {
    std::lock_guard lock(mutex_);
    return process_alive_when_ready_;
  }

 private:
  agents::AppState& state_;
  std::mutex mutex_;
  // Starts false, so the test's expectation of true also proves that a "Ready" event arrived.
  bool process_alive_when_ready_ = false;
};

// A start that fails after its agent was started and registered stops the
// process with proof, then gives back its recall watcher hold (another
// session's hold on the project stays), its rows, live entries and worktree,
// whose removal is logged by its outcome's name. Closing the other session
// then gives back the last hold.
TEST(FailedStartCleanup, AStartFailingAfterItsAgentRanLeavesNothingOfItsOwn) {
  LiveSessionSandbox sandbox;
  auto watchers = enable_recall(sandbox);
  const std::string project = sandbox.project().string();
  CreateSessionRequest shared;
  shared.project_path = project;
  shared.requested_session_id = kOtherId;
  // The other session must be up before the sink below is installed. The sink erases the record of
  // whichever session reports "Ready", so in the reverse order this start would fail too.
  ASSERT_THAT(sandbox.create(shared), qz::testing::IsOk());
  EXPECT_EQ(recall::recall_watcher_holds(*watchers, project), 1u);

  auto sink = std::make_shared<RecordVanishesWhenReady>(sandbox.state());
  sandbox.app().set_event_sink(sink);
  // Capturing begins before the failing start, at info level, because the cleanup line looked for
  // below is logged at that level.
  log::testing::CaptureLogs logs(log::Level::kInfo);
  CreateSessionRequest isolated;
  isolated.project_path = project;
  // Only this session asks for isolation, so a worktree found beyond the main checkout afterwards
  // would be its own.
  isolated.isolation = "worktree";
  isolated.requested_session_id = kSessionId;
  auto created = sandbox.create(isolated);

  // This is the error of the lookup that follows "Ready"; another message would mean that the
  // start failed earlier and the cleanup under test was not reached.
  EXPECT_THAT(created, HasError("Session not found after connection"));
  EXPECT_TRUE(sink->process_alive_when_ready());
  EXPECT_THAT(agents::check_process_ownership_receipt(kSessionId), qz::testing::IsOk());
  EXPECT_FALSE(agent_registered(sandbox, kSessionId));
  // Both sessions hold the same project path, so the count tells the cases apart: 2 would mean the
  // failed start kept its hold, 0 that it also released the other session's.
  EXPECT_EQ(recall::recall_watcher_holds(*watchers, project), 1u);
  EXPECT_FALSE(sandbox.state().live_sessions.lock()->contains(kSessionId));
  EXPECT_FALSE(sandbox.state().cli_session_ids.lock()->contains(kSessionId));
  EXPECT_EQ(stored_row_count(sandbox), 1u);  // the other session's
  EXPECT_EQ(git_worktree_count(sandbox), 1u);
  EXPECT_TRUE(logs.contains(log::Level::kInfo,
                            "[create_session] failed-start worktree cleanup: Removed; exact checkout absent=true"))
      << ::testing::PrintToString(logs.messages());
  EXPECT_TRUE(agent_registered(sandbox, kOtherId));

  terminal::TerminalPool terminals;
  language_services::LanguageServiceManager languages;
  auto closed = block_on(sandbox.runtime().executor(), close_session(sandbox.app(), sandbox.state(), terminals,
                                                                     languages, kOtherId, std::nullopt, std::nullopt));
  ASSERT_THAT(closed, qz::testing::IsOk());
  EXPECT_EQ(recall::recall_watcher_holds(*watchers, project), 0u);
}

// Settlement of a managed spawn reservation.
class RecordingSpawns : public agents::OrchestrationSessionRegistry {
 public:
  // Answers with the refusal a test has set, or accepts when there is none.
  Result<void, std::string> check_spawn_settleable(std::string_view) override {
    if (refusal) return fail(*refusal);
    return {};
  }
  // Copies the id, since the view need not outlive the call. The list shows both which
  // reservations were settled and how often.
  Result<void, std::string> settle_spawn_reservation(std::string_view session_id) override {
    settled.emplace_back(session_id);
    return {};
  }
  std::optional<std::string> refusal;
  std::vector<std::string> settled;
};

// The start's message is kept; a settlement refused for any reason is
// appended to it, and only a settlement that passes every check releases
// the reservation.
TEST(FailedStartCleanup, AppendsARefusedSettlementToTheStartsMessage) {
  // One row of the table. An empty `appended` means the message comes back unchanged and one
  // settlement is recorded; otherwise the text follows the prefix and nothing is settled.
  struct Case {
    const char* name;
    std::string session_id;
    std::optional<std::string> registry_refusal;
    bool row_left;
    bool live_left;
    std::optional<std::string> appended;
  };
  const std::string prefix = "Spawn failed; additionally failed to settle the managed spawn reservation: ";
  // Each refused case breaks a single condition and leaves the others satisfied, so the appended
  // text shows which check stopped the settlement.
  const std::vector<Case> cases = {
      {"settled", kSessionId, std::nullopt, false, false, std::nullopt},
      {"not a UUID", "not-a-uuid", std::nullopt, false, false, "Orchestration sessionId must be a valid UUID"},
      {"published", kSessionId, std::string("Session x is already a published orchestration spawn"), false, false,
       "Session x is already a published orchestration spawn"},
      {"row left", kSessionId, std::nullopt, true, false,
       std::string("Session ") + kSessionId + " still has a durable session row after pre-claim rollback"},
      {"live record left", kSessionId, std::nullopt, false, true,
       std::string("Session ") + kSessionId + " still has live materialization after pre-claim rollback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps a row or live record left by one from causing a refusal in
    // the next.
    LiveSessionSandbox sandbox;
    auto& state = sandbox.state();
    // Only the presence of the row matters. No session is started from it, so the path need not
    // exist.
    if (c.row_left) insert_starting_row(sandbox, c.session_id, "/p");
    if (c.live_left) state.live_sessions.lock()->emplace(c.session_id, agents::LiveSessionRecord{});
    auto spawns = std::make_shared<RecordingSpawns>();
    spawns->refusal = c.registry_refusal;
    auto appended = block_on(sandbox.runtime().executor(),
                             append_spawn_settlement_failure(state, "Spawn failed",
                                                             sessions::ManagedSpawnContext{c.session_id, spawns}));
    EXPECT_EQ(appended, c.appended ? prefix + *c.appended : std::string("Spawn failed"));
    EXPECT_EQ(spawns->settled.size(), c.appended ? 0u : 1u);
  }
  // Created after the loop, when the last case's sandbox is destroyed, because two living
  // sandboxes would both change HOME and PATH. Without a spawn context there is nothing to settle
  // and the message passes through.
  LiveSessionSandbox sandbox;
  EXPECT_EQ(block_on(sandbox.runtime().executor(),
                     append_spawn_settlement_failure(sandbox.state(), "Spawn failed", std::nullopt)),
            "Spawn failed");
}

// A provisional managed session: its row, live entry, tool capability and
// managed worktree.
struct ProvisionalManagedStart {
  std::string worktree;
  // The same object the installed bridge uses, so lookups after the roll-back see what it revoked.
  std::shared_ptr<project_context::ToolCapabilities> capabilities;
  std::string managed_capability;
  // Issued for the other session; it must survive, which shows that revocation goes by session and
  // does not empty the table.
  std::string other_capability;
};

ProvisionalManagedStart provision(LiveSessionSandbox& sandbox) {
  auto& state = sandbox.state();
  auto made = worktree::create_isolated_worktree(sandbox.project(), "qz/6f1c2b3a-managed", std::nullopt);
  EXPECT_TRUE(made.has_value());
  const std::string worktree = made.has_value() ? made->path : std::string();
  insert_starting_row(sandbox, kSessionId, sandbox.project().string());
  agents::LiveSessionRecord record;
  record.project_path = sandbox.project().string();
  record.worktree_path = worktree;
  state.live_sessions.lock()->emplace(kSessionId, std::move(record));
  project_context::ContextBridgeHandle bridge;
  std::string managed = bridge.capabilities->issue({.session_id = kSessionId});
  std::string other = bridge.capabilities->issue({.session_id = kOtherId});
  // Copied before the bridge is moved into the slot, since the move leaves the bridge's own
  // pointer null.
  auto capabilities = bridge.capabilities;
  // The slot is new and no session is running, so try_lock can fill it without waiting.
  state.context_bridge = std::make_shared<project_context::ContextBridgeSlot>();
  **state.context_bridge->try_lock() = std::move(bridge);
  return {worktree, capabilities, std::move(managed), std::move(other)};
}

// The full roll-back settles the reservation once nothing is left, and
// reports the worktree proven gone.
TEST(FailedStartCleanup, AManagedStartIsRolledBackThenSettled) {
  LiveSessionSandbox sandbox;
  const auto provisional = provision(sandbox);
  auto spawns = std::make_shared<RecordingSpawns>();
  // With no superseded session and no receipt, the roll-back has only this start's own things to
  // remove.
  FailedManagedStart start{.session_id = kSessionId,
                           .project_path = sandbox.project(),
                           .worktree_path = provisional.worktree,
                           .spawn = {kSessionId, spawns}};
  auto rolled = block_on(sandbox.runtime().executor(), roll_back_failed_managed_start(sandbox.state(), std::move(start)));

  EXPECT_THAT(rolled, HasValue(true));
  // Comparing the whole list checks the id and also that settlement happened exactly once.
  EXPECT_EQ(spawns->settled, std::vector<std::string>{kSessionId});
  EXPECT_FALSE(provisional.capabilities->lookup(provisional.managed_capability).has_value());
  EXPECT_TRUE(provisional.capabilities->lookup(provisional.other_capability).has_value());
  EXPECT_EQ(stored_row_count(sandbox), 0u);
  EXPECT_TRUE(sandbox.state().live_sessions.lock()->empty());
  // The folder and git's record of it are separate: deleting the folder alone would leave a stale
  // entry in the listing, so both are checked.
  EXPECT_FALSE(std::filesystem::exists(provisional.worktree));
  EXPECT_EQ(git_worktree_count(sandbox), 1u);
}

// Rows that cannot be rolled back (a recovery snapshot of another source)
// are the failure; the worktree is still removed and the reservation is
// left unsettled.
TEST(FailedStartCleanup, AManagedStartWhoseRowsStayKeepsItsReservation) {
  LiveSessionSandbox sandbox;
  const auto provisional = provision(sandbox);
  auto spawns = std::make_shared<RecordingSpawns>();
  // The receipt names "someone-else" while the superseded id is kOtherId. That mismatch is what
  // makes the row roll-back refuse.
  FailedManagedStart start{.session_id = kSessionId,
                           .superseded_id = std::string(kOtherId),
                           .receipt = sessions::RecoverySourceSnapshot{.session_id = "someone-else"},
                           .project_path = sandbox.project(),
                           .worktree_path = provisional.worktree,
                           .spawn = {kSessionId, spawns}};
  auto rolled = block_on(sandbox.runtime().executor(), roll_back_failed_managed_start(sandbox.state(), std::move(start)));

  // Asserted, not merely expected, because error() may not be read from a result that holds a
  // value.
  ASSERT_FALSE(rolled.has_value());
  EXPECT_THAT(rolled.error(), ::testing::HasSubstr("does not match source"));
  EXPECT_TRUE(spawns->settled.empty());
  // The remaining row is the one provision() inserted. While it exists the session is not fully
  // undone, which is why the reservation stays.
  EXPECT_EQ(stored_row_count(sandbox), 1u);
  EXPECT_FALSE(std::filesystem::exists(provisional.worktree));
}

}  // namespace failed_start_cleanup_test
}  // namespace qz::session_flows
