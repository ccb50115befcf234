// Admitting Team members' model turns against a real main database: the
// binding checks, the member and admission states, the rework budget, and
// the run's cap with the lead's reserved slot.

#include "team/admission/team_turn_admission.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/session_database.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_registration.hpp"

namespace qz::team {
namespace {

// Holds the same run twice, as rows in the database and as an entry in the registry, because
// admission compares the two. They agree after SetUp, and a test then changes one side to provoke
// one refusal.
class TeamTurnAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = rt::Runtime::start(1);
    std::vector<TeamMemberSpec> members{{"lead", 0, "lead", "Lead"}};
    for (const char* id : {"lead", "w1", "w2", "w3", "loner"}) db_.insert_session(id, "/p");
    for (std::uint32_t slot = 1; slot <= 3; ++slot)
      members.push_back({"w" + std::to_string(slot), slot, "worker", "W"});
    team::TeamRunRegistration registration{.run_id = "tr-1",
                                              .lead_session_id = "lead",
                                              .project_path = "/p",
                                              .workspace_path = "/p",
                                              .multiplier = 4,
                                              .mode = "strict",
                                              .members = {},
                                              .created_at_ms = 1};
    // The database rows and the registry entry below are built from the same member list, so
    // session id, slot and role match until a test alters them.
    for (const auto& member : members) registration.members.push_back({member.session_id, member.slot, member.role});
    // A fatal failure here makes gtest skip the test body but still run TearDown, which needs the
    // runtime started above.
    ASSERT_TRUE(team::record_team_run_registration(*db_.database(), registration).has_value());
    TeamRunState entry = new_team_run_entry({.run_id = "tr-1", .lead_session_id = "lead", .members = members});
    // These three figures bound the turns that may run at once. The cap test expects two worker
    // turns plus the lead's, which agrees with the smallest of them, 3, less one slot held for the
    // lead.
    entry.runtime.model_turn_cap = 5;
    entry.runtime.requested_multiplier = 3;
    entry.runtime.evidence_max_multiplier = 5;
    block_on([](TeamRegistry& registry, TeamRunState entry) -> boost::asio::awaitable<void> {
      (*co_await registry.runs.lock())["tr-1"] = std::move(entry);
      // The lock on runs belongs to a temporary that ends with the statement above, so the two
      // locks are not held together here.
      auto sessions = co_await registry.sessions.lock();
      // The session "loner" is left out on purpose: it has a database row but no live binding.
      for (const char* id : {"lead", "w1", "w2", "w3"}) (*sessions)[id] = "tr-1";
    }(registry_, std::move(entry)));
  }

  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }
  void block_on(boost::asio::awaitable<void> task) { qz::testing::block_on(runtime_->executor(), std::move(task)); }

  // Three outcomes are possible: an error is a refusal, an empty optional means the session is in
  // no Team run, and a filled one is an admitted turn.
  Result<std::optional<TeamTurnAdmission>, std::string> admit(const std::string& session, std::string kind = "user") {
    return block_on(admit_team_member_turn(registry_, *db_.database(), session, std::move(kind)));
  }
  // Reduces the outcome to one string. An empty optional also reads as "admitted", so a test that
  // must tell the two apart calls admit directly. The admission is dropped on return, yet its slot
  // stays taken, as the last test's final count of 1 shows.
  std::string refusal(const std::string& session, std::string kind = "user") {
    auto admitted = admit(session, std::move(kind));
    return admitted.has_value() ? std::string("admitted") : admitted.error();
  }

  template <class F>
  void with_run(F change) {
    // The change runs with the runs lock held, so it should only edit the entry it is given and
    // not ask for that lock again.
    block_on([](TeamRegistry& registry, F change) -> boost::asio::awaitable<void> {
      auto runs = co_await registry.runs.lock();
      change(runs->at("tr-1"));
    }(registry_, std::move(change)));
  }
  std::size_t active_root_turns() {
    std::size_t count = 0;
    // Capturing count by reference works because with_run blocks until the change has been
    // applied.
    with_run([&count](TeamRunState& run) { count = run.runtime.active_root_turns.size(); });
    return count;
  }

  // Declared first and so destroyed last, after the registry and the database.
  std::unique_ptr<rt::Runtime> runtime_;
  qz::testing::SessionDatabase db_;
  TeamRegistry registry_;
};

TEST_F(TeamTurnAdmissionTest, SessionsOutsideRunsAndMismatchedBindings) {
  auto outside = admit("loner");
  ASSERT_TRUE(outside.has_value()) << outside.error();
  EXPECT_FALSE(outside->has_value());

  // A run id without a role is half a binding. It is refused instead of being treated as a session
  // outside any run.
  db_.sql("UPDATE sessions SET team_run_id = 'tr-1', team_role = NULL WHERE id = 'loner'");
  EXPECT_EQ(refusal("loner"), "Session loner has inconsistent durable Team identity: run=Some(\"tr-1\"), role=None");
  // With both columns filled the database side is complete, so the refusal now comes from the
  // registry, which has no entry for this session.
  db_.sql("UPDATE sessions SET team_role = 'worker' WHERE id = 'loner'");
  EXPECT_EQ(refusal("loner"), "Session loner belongs to Team run tr-1 but has no live admission binding");
  db_.sql("UPDATE sessions SET team_run_id = 'tr-2' WHERE id = 'w1'");
  EXPECT_EQ(refusal("w1"), "Session w1 Team binding mismatch: live=tr-1, durable=tr-2");
  // The run id is put back first, so that only the role differs and the run mismatch above cannot
  // hide the role check.
  db_.sql("UPDATE sessions SET team_run_id = 'tr-1', team_role = 'lead' WHERE id = 'w1'");
  EXPECT_EQ(refusal("w1"), "Session w1 Team role mismatch: live=worker, durable=lead");
}

TEST_F(TeamTurnAdmissionTest, TheCapKeepsTheLeadsSlot) {
  auto first = admit("w1");
  ASSERT_TRUE(first.has_value() && first->has_value()) << (first ? "none" : first.error());
  EXPECT_EQ((*first)->run_id, "tr-1");
  EXPECT_TRUE((*first)->turn_id.starts_with("tt-"));
  // Only one turn is active at this point and w2 is admitted next, so this refusal is about w1
  // already having a turn, although the text speaks of the global cap.
  EXPECT_EQ(refusal("w1"), "Team global model-turn cap rejected w1; the lead reserve is protected");
  EXPECT_EQ(refusal("w2"), "admitted");
  // Here w1 and w2 fill the two worker slots. The lead is still admitted on the next line, which
  // shows that the third slot was being kept for it.
  EXPECT_EQ(refusal("w3"), "Team global model-turn cap rejected w3; the lead reserve is protected");
  EXPECT_EQ(refusal("lead"), "admitted");
  std::string rows;
  (void)db_.database()->with_connection([&rows](storage::Connection& connection) -> Result<void> {
    // The subquery sorts the rows before group_concat joins them, so the string can be compared
    // whole. Three rows are expected from five attempts, as a refused turn must leave no active
    // row.
    auto read = connection.query_value<std::string>(
        "SELECT group_concat(session_id || '/' || task_id || '/' || mode, ',') FROM "
        "(SELECT * FROM team_turn_ledger WHERE status = 'active' ORDER BY session_id)");
    if (read.has_value() && *read) rows = **read;
    return {};
  });
  // None of these members has a current task, so the ledger files the lead's turn under
  // "coordination" and the workers' turns under "worker-control".
  EXPECT_EQ(rows, "lead/coordination/unknown,w1/worker-control/unknown,w2/worker-control/unknown");
}

TEST_F(TeamTurnAdmissionTest, MemberAndAdmissionStatesRefuse) {
  with_run([](TeamRunState& run) { set_member_status(run.coordinator, "w1", TeamMemberStatus::kSpawning); });
  EXPECT_EQ(refusal("w1"), "Team member w1 is spawning; no new model turn may start");
  // This changes the database alone and leaves the registry entry as it was, so the refusal proves
  // that admission reads the stored state each time.
  db_.sql("UPDATE team_run_control SET admission_state = 'closed'");
  EXPECT_EQ(refusal("w2"), "Team run tr-1 admission is closed; no new model turn may start");
  EXPECT_EQ(active_root_turns(), 0u);
}

TEST_F(TeamTurnAdmissionTest, ReworkStaysWithinItsBudget) {
  // Generation 2 is rework even for a user turn; generation 1 is not.
  with_run([](TeamRunState& run) {
    // The task label is "T1" while the member's current task is "t1". The refusal of a plain user
    // turn below depends on the two being matched without regard to case.
    TeamTask task;
    task.label = "T1";
    task.assignment_generation = 2;
    run.coordinator.tasks.push_back(task);
    find_team_member(run.coordinator, "w1")->current_task = "t1";
  });
  // Adds a finished turn to the ledger. The static counter yields the ids old1 and old2, and the
  // updates further down rely on old1 being the row that is not rework.
  auto turn = [this](std::uint64_t tokens, int rework) {
    static int n = 0;
    db_.sql(
        "INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, "
        "mode, rework, status, input_tokens, started_at) VALUES ('old" +
        std::to_string(++n) + "', 'tr-1', 'w3', 'worker', 'x', 'user', 'm', 'e', 'fast', " + std::to_string(rework) +
        ", 'completed', " + std::to_string(tokens) + ", 1)");
  };
  turn(8500, 0);
  turn(1500, 1);  // exactly 15.0 percent rework
  EXPECT_EQ(refusal("w1"), "Team run tr-1 rework budget is exhausted; no additional rework turn may start");
  // w2 has no current task, so it is the kind "reask" alone that makes this turn rework. The same
  // member passes on the next line with a user turn.
  EXPECT_EQ(refusal("w2", "reask"), "Team run tr-1 rework budget is exhausted; no additional rework turn may start");
  EXPECT_EQ(refusal("w2"), "admitted");  // not rework

  // The share is now 1500 of 10001 tokens. The limit itself already refuses, so one more ordinary
  // token is enough to let rework through.
  db_.sql("UPDATE team_turn_ledger SET input_tokens = 8501 WHERE id = 'old1'");  // 14.99 percent
  EXPECT_EQ(refusal("w1"), "admitted");
  // A finished turn without a token count makes the share unknown. Counting it as zero would give
  // 1500 of 1500 and the "exhausted" text, so the message shows that the two conditions are kept
  // apart.
  db_.sql("UPDATE team_turn_ledger SET input_tokens = NULL WHERE id = 'old1'");
  EXPECT_EQ(refusal("w3", "recovery"), "Team run tr-1 rework usage is unknown; no additional rework turn may start");
}

// A ledger row that cannot be written gives the slot back, so the slots in
// use always match the active rows.
TEST_F(TeamTurnAdmissionTest, AFailedLedgerRowFreesItsSlot) {
  // The trigger makes each insert into the ledger fail, so admission gets past its checks and
  // breaks only when it writes the row.
  db_.sql("CREATE TRIGGER refuse_turns BEFORE INSERT ON team_turn_ledger BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_NE(refusal("w1"), "admitted");
  EXPECT_EQ(active_root_turns(), 0u);
  db_.sql("DROP TRIGGER refuse_turns");
  // If the failed attempt had kept its slot, w1 would be refused here for already having a turn,
  // as in the cap test.
  EXPECT_EQ(refusal("w1"), "admitted");
  EXPECT_EQ(active_root_turns(), 1u);
}

}  // namespace
}  // namespace qz::team
