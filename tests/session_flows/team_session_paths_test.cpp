// The Team paths of the session commands with real sessions: the stand-in
// Codex CLI as ~/.local/bin/codex, a real repository, the main database and
// real Team worktrees. Its wire record shows which thread a restarted agent
// resumed and which instructions it got.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "core/log/capture_logs.hpp"
#include "platform/dirs/search_path.hpp"
#include "session_flows/control/session_pause.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "sessions/session_core.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "team/members/team_worker_reopen.hpp"
#include "team/restore/team_lead_restore.hpp"
#include "team/run/team_lead_preparation.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using qz::testing::HasError;
using qz::testing::IsOk;

// Waits for a Team path with a deadline: a path that waits for a lock it
// already holds fails the test instead of hanging it.
template <class T>
T finish(rt::Runtime& runtime, boost::asio::awaitable<T> task) {
  auto done = std::async(std::launch::async, [&runtime, task = std::move(task)]() mutable {
    return qz::testing::block_on(runtime.executor(), std::move(task));
  });
  if (done.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the Team path did not finish";
    std::_Exit(1);
  }
  return done.get();
}

class TeamSessionPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink(QZ_FAKE_CODEX, sandbox_.home() / ".local" / "bin" / "codex");
    (void)platform::compute_augmented_path();
  }

  std::string create_codex_session() {
    CreateSessionRequest request;
    request.project_path = sandbox_.project().string();
    request.agent_id = agents::AgentId::kCodex;
    auto created = sandbox_.create(request);
    EXPECT_TRUE(created.has_value()) << created.error();
    return created.has_value() ? created->id : std::string();
  }
  // The stand-in's thread "thr_fake" has a rollout on disk: exact resumes
  // of it succeed.
  void write_rollout() {
    const fs::path folder = codex_home() / "sessions" / "2026" / "12";
    fs::create_directories(folder);
    qz::testing::write_text_file(folder / "rollout-2026-12-18T10-00-00-fake.jsonl", "{}\n");
  }

  void sql(const std::string& statement) {
    auto ran = state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }
  std::string column(const std::string& id, const std::string& name) {
    std::string value = "NULL";
    (void)state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>(
          "SELECT COALESCE(" + name + ", 'NULL') FROM sessions WHERE id = ?1", id);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }
  bool has_agent(const std::string& id) {
    return qz::testing::block_on(sandbox_.runtime().executor(), agent_registered(state(), id));
  }
  static boost::asio::awaitable<bool> agent_registered(agents::AppState& state, std::string id) {
    auto agents_table = co_await state.live_agents.lock();
    co_return agents_table->contains(id);
  }
  // Moves the session's agent out of the registry (its process keeps
  // running, so its record stays connected) or back into it.
  static boost::asio::awaitable<agents::AgentHandle> hide_agent(agents::AppState& state, std::string id) {
    auto agents_table = co_await state.live_agents.lock();
    agents::AgentHandle handle = std::move(agents_table->at(id));
    agents_table->erase(id);
    co_return handle;
  }
  static boost::asio::awaitable<void> unhide_agent(agents::AppState& state, std::string id, agents::AgentHandle handle) {
    auto agents_table = co_await state.live_agents.lock();
    agents_table->insert_or_assign(id, std::move(handle));
  }
  // The worktree lifecycle lock as a Team path's caller holds it.
  std::optional<worktree::WorktreeLifecycleGuard> hold_lifecycle_lock() {
    return qz::testing::block_on(sandbox_.runtime().executor(), take_lifecycle_lock(state()));
  }
  static boost::asio::awaitable<std::optional<worktree::WorktreeLifecycleGuard>> take_lifecycle_lock(
      agents::AppState& state) {
    auto taken = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
    EXPECT_TRUE(taken.has_value()) << taken.error();
    if (!taken.has_value()) co_return std::nullopt;
    co_return std::move(*taken);
  }
  // The wire lines received since the last call.
  std::string take_wire() {
    const auto text = qz::testing::read_text_file(wire());
    fs::remove(wire());
    return text;
  }
  std::vector<std::string> registered_worktrees() {
    std::vector<std::string> paths;
    std::string listing = sandbox_.repo().git_output("worktree list --porcelain");
    for (std::size_t at = listing.find("worktree "); at != std::string::npos; at = listing.find("\nworktree ", at + 1)) {
      const auto start = listing[at] == '\n' ? at + 10 : at + 9;
      paths.push_back(listing.substr(start, listing.find('\n', start) - start));
    }
    return paths;
  }

  agents::AppState& state() { return sandbox_.state(); }
  // What the Team flows take of the session core, on the sandbox's AppState.
  team::TeamSessionCore team_core() { return {core_, state().prompt_context_engine}; }
  fs::path codex_home() const { return sandbox_.home() / "codex-home"; }
  fs::path wire() const { return sandbox_.home() / "codex-wire.jsonl"; }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv codex_home_env_{"CODEX_HOME", (sandbox_.home() / "codex-home").string()};
  qz::testing::ScopedEnv codex_record_env_{"FAKE_CODEX_RECORD", (sandbox_.home() / "codex-wire.jsonl").string()};
  sessions::SessionCore core_{sandbox_.shared_state()};
};

// A clean shared lead moves into a Team worktree of its own (row first, then
// the live record) and is restarted exactly on its thread with the contract;
// the restore puts the pre-Team workspace back and removes the Team worktree
// while it holds the lifecycle lock itself (the reclaim must not take it
// again: it used to wait for ever).
TEST_F(TeamSessionPathsTest, PreparedLeadWorksInTeamWorktreeAndRestoreReclaimsIt) {
  const auto lead = create_codex_session();
  write_rollout();
  (void)take_wire();
  auto prepared = finish(sandbox_.runtime(), team::prepare_team_lead(sandbox_.app(), team_core(), lead, "qz/team-run-1",
                                                                     "Lead the Team run."));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_FALSE(prepared->scans_only);
  EXPECT_TRUE(prepared->team_created_worktree);
  EXPECT_EQ(prepared->fallback_reason, std::nullopt);
  auto current_branch = sandbox_.repo().git_output("branch --show-current");
  while (!current_branch.empty() && current_branch.back() == '\n') current_branch.pop_back();
  EXPECT_EQ(prepared->origin_branch, std::optional<std::string>(current_branch));
  EXPECT_EQ(prepared->pre_team.isolation, "shared");
  EXPECT_EQ(prepared->pre_team.worktree_path, std::nullopt);
  EXPECT_TRUE(prepared->pre_team.was_connected);
  const auto& record = prepared->lead;
  ASSERT_TRUE(record.worktree_path.has_value());
  EXPECT_EQ(record.isolation, "worktree");
  EXPECT_EQ(record.branch, std::optional<std::string>("qz/team-run-1"));
  EXPECT_EQ(record.status, "connected");
  EXPECT_TRUE(fs::is_directory(*record.worktree_path));
  EXPECT_EQ(column(lead, "isolation"), "worktree");
  EXPECT_EQ(column(lead, "worktree_path"), *record.worktree_path);
  EXPECT_EQ(column(lead, "branch"), "qz/team-run-1");
  EXPECT_NE(column(lead, "base_tree_sha"), "NULL");
  const auto wire_text = take_wire();
  EXPECT_THAT(wire_text, HasSubstr("thread/resume"));
  EXPECT_THAT(wire_text, HasSubstr("Lead the Team run."));

  auto restored = finish(sandbox_.runtime(), team::restore_team_lead_session(sandbox_.app(), team_core(), lead,
                                                                             prepared->pre_team, record.worktree_path));
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->isolation, "shared");
  EXPECT_EQ(restored->worktree_path, std::nullopt);
  EXPECT_EQ(restored->status, "connected");
  EXPECT_FALSE(fs::exists(*record.worktree_path));
  EXPECT_EQ(registered_worktrees().size(), 1u);
  EXPECT_EQ(column(lead, "isolation"), "shared");
  EXPECT_EQ(column(lead, "worktree_path"), "NULL");
  EXPECT_THAT(take_wire(), Not(HasSubstr("Lead the Team run.")));
}

// A dirty opened checkout keeps the lead where it is: the run is scans-only,
// its reason quotes the first five uncommitted paths, nothing is created.
TEST_F(TeamSessionPathsTest, DirtyCheckoutMakesTheRunScansOnly) {
  const auto lead = create_codex_session();
  write_rollout();
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"}) {
    sandbox_.repo().write(name, "work\n");
  }
  auto prepared =
      finish(sandbox_.runtime(), team::prepare_team_lead(sandbox_.app(), team_core(), lead, "qz/team-run-2", "C"));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_TRUE(prepared->scans_only);
  EXPECT_FALSE(prepared->team_created_worktree);
  EXPECT_EQ(prepared->fallback_reason,
            std::optional<std::string>("The opened checkout has uncommitted work (a.txt, b.txt, c.txt, d.txt, e.txt); "
                                       "Team runs scans-only there so no changes are left behind."));
  EXPECT_EQ(prepared->lead.isolation, "shared");
  EXPECT_EQ(prepared->lead.status, "connected");
  EXPECT_EQ(column(lead, "isolation"), "shared");
  EXPECT_EQ(registered_worktrees().size(), 1u);
}

// A lead already in a worktree of its own keeps it: no inspection, no new
// worktree, no durable write. A blank thread entry falls back to the stored
// thread.
TEST_F(TeamSessionPathsTest, LeadInItsOwnWorktreeKeepsIt) {
  CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  request.agent_id = agents::AgentId::kCodex;
  request.isolation = "worktree";
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  ASSERT_TRUE(created->worktree_path.has_value());
  write_rollout();
  state().cli_session_ids.lock()->insert_or_assign(created->id, "  ");
  auto prepared = finish(sandbox_.runtime(),
                         team::prepare_team_lead(sandbox_.app(), team_core(), created->id, "qz/team-run-4", "C"));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_FALSE(prepared->scans_only);
  EXPECT_FALSE(prepared->team_created_worktree);
  EXPECT_EQ(prepared->fallback_reason, std::nullopt);
  EXPECT_EQ(prepared->lead.worktree_path, created->worktree_path);
  EXPECT_EQ(prepared->pre_team.worktree_path, created->worktree_path);
  EXPECT_EQ(registered_worktrees().size(), 2u);
}

// Refusals before the lead's agent is stopped: a thread that is not durable
// yet, a lifecycle change already in progress, a connected lead without its
// agent.
TEST_F(TeamSessionPathsTest, PreparationRefusesBeforeStoppingTheLead) {
  const auto lead = create_codex_session();
  state().cli_session_ids.lock()->erase(lead);
  sql("UPDATE sessions SET cli_session_id = ' ' WHERE id = '" + lead + "'");
  auto undurable = finish(sandbox_.runtime(), team::prepare_team_lead(sandbox_.app(), team_core(), lead, "qz/t", "C"));
  EXPECT_THAT(undurable, HasError("The Codex thread id is not durable yet. Wait for the session to finish connecting "
                                  "and retry."));
  EXPECT_TRUE(has_agent(lead));
  sql("UPDATE sessions SET cli_session_id = 'thr_fake' WHERE id = '" + lead + "'");
  {
    auto held = agents::begin_session_lifecycle_transition(state().lifecycle_transitions, lead);
    ASSERT_THAT(held, IsOk());
    auto claimed = finish(sandbox_.runtime(), team::prepare_team_lead(sandbox_.app(), team_core(), lead, "qz/t", "C"));
    EXPECT_THAT(claimed, HasError("A lifecycle transition is already in progress for session " + lead));
  }
  auto hidden = qz::testing::block_on(sandbox_.runtime().executor(), hide_agent(state(), lead));
  auto without_agent =
      finish(sandbox_.runtime(), team::prepare_team_lead(sandbox_.app(), team_core(), lead, "qz/t", "C"));
  EXPECT_THAT(without_agent, HasError("The connected Team lead has no live process handle."));
  EXPECT_EQ(state().live_sessions.lock()->at(lead).status, agents::LiveSessionStatus::kConnected);
  EXPECT_EQ(registered_worktrees().size(), 1u);
  qz::testing::block_on(sandbox_.runtime().executor(), unhide_agent(state(), lead, std::move(hidden)));
}

// The reason of a failed Team worktree: message and trimmed detail joined by
// an em dash, the message alone when the detail is blank.
TEST(TeamWorktreeFailureReason, JoinsATrimmedDetailWithAnEmDash) {
  EXPECT_EQ(team::team_worktree_failure_reason("Couldn't create the worktree.", "  fatal: no space \n"),
            "An isolated Team worktree could not be prepared: Couldn't create the worktree. \xE2\x80\x94 fatal: no "
            "space The run is scans-only.");
  EXPECT_EQ(team::team_worktree_failure_reason("Couldn't create the worktree.", " \n\t"),
            "An isolated Team worktree could not be prepared: Couldn't create the worktree. The run is scans-only.");
}

// A restart that fails after the durable bind is rolled back: the row and
// the record are the pre-Team ones, the pre-Team thread runs again, the
// Team worktree is gone and the message stands alone.
TEST_F(TeamSessionPathsTest, FailedLeadRestartRollsThePreparationBack) {
  const auto lead = create_codex_session();
  // No rollout on disk: the exact resume of the thread fails.
  auto prepared =
      finish(sandbox_.runtime(), team::prepare_team_lead(sandbox_.app(), team_core(), lead, "qz/team-run-3", "C"));
  ASSERT_FALSE(prepared.has_value());
  EXPECT_THAT(prepared.error(), StartsWith("Team startup could not restart the lead with its standing contract: "));
  EXPECT_THAT(prepared.error(), Not(HasSubstr("Rollback incomplete")));
  EXPECT_EQ(column(lead, "isolation"), "shared");
  EXPECT_EQ(column(lead, "worktree_path"), "NULL");
  const auto live = state().live_sessions.lock()->at(lead);
  EXPECT_EQ(live.isolation, "shared");
  EXPECT_EQ(live.worktree_path, std::nullopt);
  EXPECT_EQ(live.status, agents::LiveSessionStatus::kConnected);
  EXPECT_TRUE(has_agent(lead));
  EXPECT_EQ(registered_worktrees().size(), 1u);
  // The claim was given back.
  EXPECT_THAT(agents::begin_session_lifecycle_transition(state().lifecycle_transitions, lead), IsOk());
}

// The undo reports its own failures after the message: a lead it cannot
// restore (and then leaves the worktree alone), or a worktree that still
// has an owner.
TEST_F(TeamSessionPathsTest, RollbackReportsWhatItCouldNotUndo) {
  CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  agents::LiveSessionRecord pre_team = state().live_sessions.lock()->at(created->id);
  pre_team.status = agents::LiveSessionStatus::kIdle;
  const auto owned = sandbox_.home() / "owned-checkout";
  fs::create_directories(owned);
  agents::LiveSessionRecord owner;
  owner.project_path = sandbox_.project().string();
  owner.worktree_path = owned.string();
  owner.isolation = "worktree";
  state().live_sessions.lock()->insert_or_assign("other-session", std::move(owner));
  auto guard = hold_lifecycle_lock();
  ASSERT_TRUE(guard.has_value());

  auto without_row =
      finish(sandbox_.runtime(), team::rollback_team_lead_preparation(sandbox_.app(), team_core(), *guard, "Boom.",
                                                                      {.lead_session_id = "no-such-lead",
                                                                       .pre_team = pre_team,
                                                                       .codex_thread_id = "thr_fake",
                                                                       .team_worktree = owned.string()}));
  EXPECT_THAT(without_row, StartsWith("Boom. Rollback incomplete: lead restore failed: Could not restore the pre-Team "
                                      "workspace: "));
  EXPECT_THAT(without_row, Not(HasSubstr("Team worktree cleanup failed")));

  auto still_owned =
      finish(sandbox_.runtime(), team::rollback_team_lead_preparation(sandbox_.app(), team_core(), *guard, "Boom.",
                                                                      {.lead_session_id = created->id,
                                                                       .pre_team = pre_team,
                                                                       .codex_thread_id = "thr_fake",
                                                                       .team_worktree = owned.string()}));
  EXPECT_EQ(still_owned, "Boom. Rollback incomplete: Team worktree cleanup failed: The Team-created worktree still "
                         "has a session owner after lead restoration.");
  EXPECT_TRUE(fs::is_directory(owned));
}

// An agent whose stop does not settle: the undo of a lead preparation names
// it as the lead in its warning, not as a worker.
TEST_F(TeamSessionPathsTest, RollbackWarnsAboutTheLeadWhoseTeardownFailed) {
  class UnsettledAgent : public qz::testing::FakeAgentSession {
   public:
    boost::asio::awaitable<void> shutdown() override {
      throw std::runtime_error("stuck");
      co_return;
    }
  };
  agents::LiveSessionRecord pre_team;
  pre_team.project_path = sandbox_.project().string();
  pre_team.status = agents::LiveSessionStatus::kIdle;
  qz::testing::block_on(sandbox_.runtime().executor(),
                        unhide_agent(state(), "stuck-lead", std::make_unique<UnsettledAgent>()));
  auto guard = hold_lifecycle_lock();
  ASSERT_TRUE(guard.has_value());
  log::testing::CaptureLogs logs(log::Level::kWarn);

  (void)finish(sandbox_.runtime(), team::rollback_team_lead_preparation(sandbox_.app(), team_core(), *guard, "Boom.",
                                                                        {.lead_session_id = "stuck-lead",
                                                                         .pre_team = pre_team,
                                                                         .codex_thread_id = "thr_fake",
                                                                         .team_worktree = std::nullopt}));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[team] lead stuck-lead teardown did not settle cleanly: "))
      << ::testing::PrintToString(logs.messages());
  EXPECT_FALSE(has_agent("stuck-lead"));
}

// The reclaim's verdicts under a held lock: a stored owner of any status
// keeps the worktree, a removal that found nothing succeeds only when the
// path is really gone.
TEST_F(TeamSessionPathsTest, ReclaimKeepsOwnedOrUnprovenWorktrees) {
  CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto closed_owner = sandbox_.home() / "closed-owner";
  const auto unmanaged = sandbox_.home() / "unmanaged";
  fs::create_directories(closed_owner);
  fs::create_directories(unmanaged);
  sql("UPDATE sessions SET status = 'closed', isolation = 'worktree', worktree_path = '" + closed_owner.string() +
      "' WHERE id = '" + created->id + "'");
  auto guard = hold_lifecycle_lock();
  ASSERT_TRUE(guard.has_value());
  const std::string project = sandbox_.project().string();
  auto reclaim = [&](const fs::path& path) {
    return finish(sandbox_.runtime(), team::reclaim_team_created_worktree(team_core(), *guard, project, path.string()));
  };
  EXPECT_THAT(reclaim(closed_owner),
              HasError("The Team-created worktree still has a session owner after lead restoration."));
  EXPECT_THAT(reclaim(unmanaged), HasError("The Team-created worktree could not be reclaimed safely (Skipped)."));
  EXPECT_THAT(reclaim(sandbox_.home() / "never-there"), IsOk());
  EXPECT_TRUE(fs::is_directory(closed_owner));
  EXPECT_TRUE(fs::is_directory(unmanaged));
}

// A restore checks the lead, the snapshot and the marker before it stops
// anything. The marker is checked only for a lead not yet back in its
// pre-Team workspace: this shared lead is to return to a worktree.
TEST_F(TeamSessionPathsTest, RestoreRefusesBeforeChangingAnything) {
  const auto lead = create_codex_session();
  const std::string earlier = (sandbox_.home() / "earlier-worktree").string();
  const sessions::TeamLeadWorkspaceSnapshot in_worktree{.isolation = "worktree",
                                                        .worktree_path = earlier,
                                                        .workspace_path = earlier,
                                                        .branch = "earlier",
                                                        .was_connected = true};
  auto marker = finish(sandbox_.runtime(), team::restore_team_lead_session(sandbox_.app(), team_core(), lead,
                                                                           in_worktree,
                                                                           (sandbox_.home() / "elsewhere").string()));
  EXPECT_THAT(marker, HasError("Rollback refused a Team-created worktree marker that does not match the lead's "
                               "current checkout."));
  const sessions::TeamLeadWorkspaceSnapshot shared{.isolation = "shared", .was_connected = true};
  auto unknown = finish(sandbox_.runtime(), team::restore_team_lead_session(sandbox_.app(), team_core(), "no-such-lead",
                                                                            shared, std::nullopt));
  EXPECT_THAT(unknown, HasError("Team lead session not found during rollback."));
  EXPECT_TRUE(has_agent(lead));
  EXPECT_EQ(state().live_sessions.lock()->at(lead).status, agents::LiveSessionStatus::kConnected);
}

class TeamWorkerReopenTest : public TeamSessionPathsTest {
 protected:
  void SetUp() override {
    TeamSessionPathsTest::SetUp();
    worker_ = create_codex_session();
    sql("UPDATE sessions SET team_run_id = 'run-1', team_role = 'worker' WHERE id = '" + worker_ + "'");
    project_ = column(worker_, "project_path");
  }
  Result<team::ReopenedTeamWorker, std::string> reopen(bool rebuild, std::string run = "run-1") {
    team::TeamWorkerReopen request{.team_run_id = std::move(run),
                                   .session_id = worker_,
                                   .run_project_path = project_,
                                   .run_workspace_path = project_,
                                   .standing_contract = "Work on your task.",
                                   .native_multi_agent = true,
                                   .codex_policy = {},
                                   .rebuild = rebuild};
    return finish(sandbox_.runtime(), team::reopen_persisted_session(sandbox_.app(), core_, std::move(request)));
  }

  std::string worker_;
  std::string project_;
};

// Only a worker of the run is reopened; a live one keeps its agent and
// nothing durable is written.
TEST_F(TeamWorkerReopenTest, RefusesOtherBindingsAndKeepsALiveWorker) {
  EXPECT_THAT(reopen(false, "run-2"), HasError("Session " + worker_ + " is not durably bound to Team run run-2"));
  sql("UPDATE sessions SET team_role = 'lead' WHERE id = '" + worker_ + "'");
  EXPECT_THAT(reopen(false), HasError("Session " + worker_ + " is not durably bound to Team run run-1"));
  sql("UPDATE sessions SET team_role = 'worker', status = 'idle' WHERE id = '" + worker_ + "'");
  (void)take_wire();
  auto kept = reopen(false);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_FALSE(kept->conversation_replaced);
  EXPECT_EQ(column(worker_, "status"), "idle");
  EXPECT_THAT(take_wire(), Not(HasSubstr("thread/")));
}

// A stopped worker resumes its stored thread; with its rollout on disk and
// the same thread reported back its conversation is kept, without one it is
// replaced. A rebuild always starts a new thread.
TEST_F(TeamWorkerReopenTest, ResumesOrRebuildsTheConversation) {
  ASSERT_THAT(qz::testing::block_on(sandbox_.runtime().executor(), pause_session_process(state(), worker_)), IsOk());
  write_rollout();
  (void)take_wire();
  auto resumed = reopen(false);
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_FALSE(resumed->conversation_replaced);
  EXPECT_EQ(resumed->worker.status, "connected");
  EXPECT_EQ(column(worker_, "status"), "connected");
  const auto resume_wire = take_wire();
  EXPECT_THAT(resume_wire, HasSubstr("thread/resume"));
  EXPECT_THAT(resume_wire, HasSubstr("Work on your task."));
  EXPECT_TRUE(state().codex_multi_agent_sessions.lock()->contains(worker_));

  ASSERT_THAT(qz::testing::block_on(sandbox_.runtime().executor(), pause_session_process(state(), worker_)), IsOk());
  fs::remove_all(codex_home() / "sessions");
  auto without_rollout = reopen(false);
  ASSERT_TRUE(without_rollout.has_value()) << without_rollout.error();
  EXPECT_TRUE(without_rollout->conversation_replaced);

  auto rebuilt = reopen(true);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_TRUE(rebuilt->conversation_replaced);
  const auto rebuild_wire = take_wire();
  EXPECT_THAT(rebuild_wire, HasSubstr("thread/start"));
  EXPECT_TRUE(has_agent(worker_));
}

// A failure after the new agent started abandons the worker: its agent is
// stopped, its live record dropped and its row marked errored.
TEST_F(TeamWorkerReopenTest, FailedConnectedUpdateAbandonsTheWorker) {
  sql("CREATE TRIGGER refuse_connected BEFORE UPDATE OF status ON sessions WHEN NEW.status = 'connected' "
      "BEGIN SELECT RAISE(ABORT, 'connected refused'); END;");
  auto reopened = reopen(true);
  ASSERT_FALSE(reopened.has_value());
  EXPECT_THAT(reopened.error(), HasSubstr("connected refused"));
  EXPECT_EQ(column(worker_, "status"), "errored");
  EXPECT_FALSE(state().live_sessions.lock()->contains(worker_));
  EXPECT_FALSE(has_agent(worker_));
  EXPECT_THAT(agents::begin_session_lifecycle_transition(state().lifecycle_transitions, worker_), IsOk());
}

}  // namespace
}  // namespace qz::session_flows
