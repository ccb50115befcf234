// The coordination steps over a real coordinator: messages, the injection
// budget, plan intake with its wave layering, and the assignment planner.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_planner.hpp"
#include "team/waves/team_plan_intake.hpp"
#include "utils/path_glob.hpp"

namespace qz::team {
namespace {

// The line of prose before the fence makes the intake find the block inside a reply, as it would
// in a chat message.
std::string plan_block(std::string_view body) { return "Plan:\n```team-plan\n" + std::string(body) + "\n```"; }

TeamTask board_task(std::string label, std::string title = "", std::vector<std::string> files = {},
                    std::uint64_t wave = 0, std::string goal = "") {
  TeamTask task;
  task.label = std::move(label);
  task.title = std::move(title);
  task.goal = std::move(goal);
  task.files = std::move(files);
  task.wave_index = wave;
  return task;
}

PlanTask plan_task(std::string id, std::vector<std::string> depends_on = {}) {
  PlanTask task;
  task.id = std::move(id);
  task.depends_on = std::move(depends_on);
  return task;
}

// The worker starts idle and without a task, so the planner can use it at once; a test for a busy
// or draining worker changes the status afterwards.
TeamMember worker(std::string session, std::uint32_t slot) {
  TeamMember member;
  member.session_id = session;
  member.name = "Worker " + session;
  member.slot = slot;
  member.role = TeamRole::kWorker;
  member.status = TeamMemberStatus::kIdle;
  return member;
}

// The lead sits at index 0 and the workers follow in the order given, not in slot order. The tests
// below rely on this when they index into the members.
TeamCoordinator coordinator_with_workers(std::initializer_list<std::pair<const char*, std::uint32_t>> workers) {
  TeamCoordinator coordinator;
  coordinator.run_id = "run";
  coordinator.lead_session_id = "lead";
  TeamMember lead;
  lead.session_id = "lead";
  lead.name = "Lead";
  lead.role = TeamRole::kLead;
  lead.status = TeamMemberStatus::kIdle;
  coordinator.members.push_back(lead);
  for (const auto& [session, slot] : workers) coordinator.members.push_back(worker(session, slot));
  coordinator.worker_limit = 4;
  return coordinator;
}

TEST(TeamCoordinationMessagesTest, BuildsTheExactTexts) {
  // With neither goal nor files, the text falls back to "see title" and to asking for paths
  // through need_paths; the T2 task after it covers the filled-in form.
  const TeamTask bare = board_task("T1", "Bare");
  EXPECT_EQ(format_assignment(3, bare, 1),
            "[team #3 from:quillarbor re:assignment]\nAssignment T1 (generation 1): Bare\nGoal: see title\n"
            "You OWN these paths: (none declared — claim paths via a need_paths report before writing)\n"
            "Do not modify anything outside them; if you need another path, stop and report need_paths. Do not run "
            "git write commands. End with a team-report block and copy `assignmentGeneration` exactly as 1.");
  const TeamTask owned = board_task("T2", "Api", {"src/api", "src/web"}, 0, "Add routes");
  EXPECT_NE(format_assignment(4, owned, 2).find("\nGoal: Add routes\nYou OWN these paths: src/api, src/web\n"),
            std::string::npos);
  EXPECT_EQ(format_status_digest(5, {}),
            "[team #5 from:quillarbor re:status]\nDecide: verify / reassign / new plan / finish.");
  // A default-constructed error stands for a reply without any fenced block, which is where the
  // quoted reason comes from.
  EXPECT_EQ(format_block_reask(6, "team-plan", TeamProtocolError{}),
            "[team #6 from:quillarbor re:conflict]\nYour last reply's ```team-plan``` block could not be used (no "
            "fenced block found). Reply again with ONLY a corrected fenced team-plan block.");
  EXPECT_EQ(format_progress_nudge(7, "T1"),
            "[team #7 from:quillarbor re:nudge]\nContinue T1 and report status (a team-report block) — the board "
            "shows no progress.");
  // Wave 0 is announced as "WAVE 1" in the heading, but the JSON template keeps the stored index
  // 0. The reply is meant to carry the index, so the two must not be made equal.
  const std::string request = format_verification_request(8, 0, "abc123", "fp", {{"T1", "did it"}});
  EXPECT_TRUE(
      request.starts_with("[team #8 from:quillarbor re:verification]\nVERIFY WAVE 1 AS ONE BOUNDED BARRIER.\n"
                          "Base checkpoint: abc123\nExact diff fingerprint: fp\nWorker summaries:\n- T1: did it\n"
                          "Inspect the combined `git diff abc123` once"));
  EXPECT_TRUE(
      request.ends_with("```team-verification\n{\"wave\":0,\"fingerprint\":\"fp\",\"status\":\"pass|fail\","
                        "\"summary\":\"<=120 words\",\"failedTasks\":[\"T1\"],\"checks\":[{\"name\":"
                        "\"test/typecheck/review\",\"passed\":true,\"evidence\":\"command/result or concrete "
                        "diff evidence\"}]}\n```"));
  EXPECT_NE(format_verification_reask(9, team_schema_error("x"), 0, "fp")
                .find("(schema mismatch: x). Reply once more with ONLY a corrected ```team-verification``` block for "
                      "wave 0 and fingerprint `fp`;"),
            std::string::npos);
  EXPECT_EQ(format_stale_assignment(10, 3, "t1", 4),
            "[team #10 from:quillarbor re:stale_assignment]\nYour report carries stale assignmentGeneration 3. The "
            "active lease for t1 is 4. Reply with ONLY a corrected ```team-report``` block using that exact "
            "generation.");
  const std::string prompt = format_worker_prompt("Ada", "/w");
  EXPECT_TRUE(prompt.starts_with("You are Ada, a WORKER member of a coordinated Quillarbor team working in /w.\n"));
  EXPECT_NE(prompt.find("\n```team-report\n{\"taskId\":\"<assigned id>\",\"assignmentGeneration\":<generation from "
                        "assignment>,"),
            std::string::npos);
  EXPECT_TRUE(prompt.ends_with("```\n- Keep summaries factual and terse. Do not repeat file contents in the summary."));
}


TEST(TeamInjectionBudgetTest, TripsOnTheSendPastTheCapAndStaysTripped) {
  TeamCoordinator coordinator;
  coordinator.cap_per_hour = 30;
  // The 30 sends fall between 1'000 and 1'029, so at 2'000 all of them are still inside the hour
  // and the next one is past the cap.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(consume_injection_budget(coordinator, 1'000 + i));
  EXPECT_FALSE(consume_injection_budget(coordinator, 2'000));
  EXPECT_TRUE(coordinator.breaker_tripped);
  EXPECT_FALSE(consume_injection_budget(coordinator, 10'000'000));  // the hour passing does not clear it

  TeamCoordinator window;
  window.cap_per_hour = 1;
  ASSERT_TRUE(consume_injection_budget(window, 0));
  EXPECT_FALSE(TeamCoordinator(window).delivery_times.empty());
  // A refused send trips the breaker for good, so the boundary is tried on a copy. At 3'600'000
  // the first send is exactly an hour old and still counts; a millisecond later it has left the
  // window, and the untouched original accepts a new one.
  TeamCoordinator exactly_an_hour = window;
  EXPECT_FALSE(consume_injection_budget(exactly_an_hour, 3'600'000));
  EXPECT_TRUE(consume_injection_budget(window, 3'600'001));
}

TEST(TeamPlanIntakeTest, LayersWavesByDependenciesAndFiles) {
  TeamCoordinator coordinator = coordinator_with_workers({});
  // T2 names no dependency but its file lies under T1's src/api, so it must wait for wave 1. T4
  // follows T3 into wave 1, while its references to the unknown T9 and to itself are ignored. T1
  // and T3 touch separate paths and share wave 0.
  auto outcome = take_team_plan(coordinator, plan_block(R"({"tasks":[
      {"id":"T1","files":["src/api"]},{"id":"T2","files":["src/api/routes.ts"]},
      {"id":"T3","files":["src/web"]},{"id":"T4","dependsOn":["T3","T9","T4"]}]})"),
                                0);
  ASSERT_TRUE(std::holds_alternative<PlanAccepted>(outcome));
  EXPECT_EQ(std::get<PlanAccepted>(outcome).tasks, 4U);
  EXPECT_EQ(std::get<PlanAccepted>(outcome).waves, 2U);
  std::vector<std::uint64_t> waves;
  for (const TeamTask& task : coordinator.tasks) waves.push_back(task.wave_index);
  EXPECT_EQ(waves, (std::vector<std::uint64_t>{0, 1, 0, 1}));
  EXPECT_EQ(coordinator.tasks[0].status, TeamTaskStatus::kTodo);

  // A second plan lands after every wave on the board; a dependency on a board task is ignored.
  coordinator.tasks[1].wave_index = 2;
  outcome = take_team_plan(coordinator, plan_block(R"({"tasks":[{"id":"T5","dependsOn":["T1"]}]})"), 0);
  ASSERT_TRUE(std::holds_alternative<PlanAccepted>(outcome));
  // The highest wave on the board was set to 2 above, so T5, which would be wave 0 in a plan of
  // its own, lands in wave 3.
  EXPECT_EQ(coordinator.tasks.back().wave_index, 3U);

  // The error lists just the tasks caught in the cycle; T3 can be placed and is not named.
  EXPECT_EQ(layer_plan_waves({plan_task("T1", {"T2"}), plan_task("T2", {"T1"}), plan_task("T3")}).error(),
            (std::vector<std::string>{"T1", "T2"}));
}

TEST(TeamPlanIntakeTest, AsksOnceThenDegrades) {
  // Each case feeds its replies in turn to one coordinator, and only the last outcome is checked.
  // An empty reason with a quote means that a resend request is expected, and the quote must
  // appear in its text.
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::string reason;  // of the final outcome; empty for a resend request
    std::string reask_quote;
  };
  const std::string invalid = plan_block("{not json");
  const Case cases[] = {
      {"prose only", {"Just chatting."}, "", ""},
      {"nothing after the resend", {invalid, "Sorry."}, "no team-plan block after re-ask", ""},
      {"invalid twice", {invalid, plan_block(R"({"tasks":[]})")}, "schema mismatch: tasks array is empty", ""},
      {"board collision",
       {plan_block(R"({"tasks":[{"id":"T1"}]})")},
       "",
       "(schema mismatch: task id T1 already exists on the board)"},
      {"cycle",
       {plan_block(R"({"tasks":[{"id":"A","dependsOn":["B"]},{"id":"B","dependsOn":["A"]}]})")},
       "",
       "(schema mismatch: dependsOn cycle among A, B)"},
  };
  for (const Case& c : cases) {
    TeamCoordinator coordinator = coordinator_with_workers({});
    // The board already holds a lower-case "t1". The collision case plans "T1" and is still
    // rejected, so labels are compared without regard to case.
    coordinator.tasks.push_back(board_task("t1", "t1"));
    PlanIntakeOutcome outcome = NoPlan{};
    // The coordinator carries the pending resend from one reply to the next. That is why "Sorry."
    // degrades the run after an invalid block, while prose on its own is simply no plan.
    for (const std::string& reply : c.replies) outcome = take_team_plan(coordinator, reply, 0);
    if (c.name == "prose only") {
      EXPECT_TRUE(std::holds_alternative<NoPlan>(outcome));
      EXPECT_TRUE(coordinator.digest_lines.empty());
    } else if (!c.reason.empty()) {
      // The assertion has to come before std::get, which throws when the variant holds another
      // outcome.
      ASSERT_TRUE(std::holds_alternative<PlanDegraded>(outcome)) << c.name;
      EXPECT_EQ(std::get<PlanDegraded>(outcome).reason, c.reason);
      EXPECT_TRUE(coordinator.degraded);
      // A rejected plan adds nothing: the board still holds just the task placed there before the
      // replies.
      EXPECT_EQ(coordinator.tasks.size(), 1U) << c.name;
      // Once the run is degraded, even a valid block is passed over as no plan.
      EXPECT_TRUE(
          std::holds_alternative<NoPlan>(take_team_plan(coordinator, plan_block(R"({"tasks":[{"id":"Z"}]})"), 0)));
    } else {
      ASSERT_TRUE(std::holds_alternative<PlanReask>(outcome)) << c.name;
      EXPECT_NE(std::get<PlanReask>(outcome).text.find(c.reask_quote), std::string::npos) << c.name;
      EXPECT_TRUE(coordinator.plan_reask_pending);
      EXPECT_EQ(coordinator.message_sequence, 1U);
    }
  }

  TeamCoordinator spent = coordinator_with_workers({});
  // Asking for a resend is itself a message and uses the injection budget. With a cap of 0 it
  // cannot be sent, so the first bad block trips the breaker and degrades the run with the reason
  // of that block.
  spent.cap_per_hour = 0;
  auto outcome = take_team_plan(spent, invalid, 0);
  ASSERT_TRUE(std::holds_alternative<PlanDegraded>(outcome));
  EXPECT_TRUE(spent.breaker_tripped);
  EXPECT_EQ(spent.digest_lines,
            (std::vector<std::string>{
                "Team degraded to single-agent mode: team-plan unusable: fenced block is not valid JSON."}));
}

TEST(TeamAssignmentPlannerTest, HandsReadyTasksToIdleWorkers) {
  // The workers are listed out of slot order on purpose: w2 is at index 1 and w1 at index 2, so
  // picking by list position would give a different result from picking by slot.
  TeamCoordinator coordinator = coordinator_with_workers({{"w2", 2}, {"w1", 1}, {"w3", 3}});
  coordinator.tasks = {board_task("T1", "One", {"./Src/A/", "./"}), board_task("T2", "Two", {"src/api/routes"}),
                       board_task("T3", "Three"), board_task("T4", "Later", {}, 1)};
  coordinator.tasks[1].assignment_generation = 3;
  // w3 has the same affinity for src/api as w2, but it is made busy below. T2 must therefore go to
  // w2, showing that affinity counts among idle workers only.
  coordinator.completed_paths["w3"] = {"src/api"};
  coordinator.members[3].status = TeamMemberStatus::kWorking;
  coordinator.members[3].current_task = "X";  // busy: one of the four places
  coordinator.completed_paths["w2"] = {"src/api"};

  const auto made = plan_team_assignments(coordinator, 500);
  ASSERT_EQ(made.size(), 2U);
  EXPECT_EQ(made[0].session_id, "w1");  // no affinity anywhere: the lower slot
  EXPECT_EQ(made[0].task, "T1");
  EXPECT_EQ(made[1].session_id, "w2");  // completed src/api
  EXPECT_EQ(made[1].generation, 4U);
  EXPECT_NE(made[1].text.find("Assignment T2 (generation 4): Two"), std::string::npos);
  // Paths are normalised before they are claimed: "./Src/A/" becomes "src/a", and "./" leaves
  // nothing to claim, so T1 gets one claim from two files.
  EXPECT_EQ(coordinator.claims, (std::vector<TeamClaim>{{"T1", "w1", "src/a"}, {"T2", "w2", "src/api/routes"}}));
  // T3 is ready, but w1 and w2 have just been given work and w3 is busy, so it waits. T4 belongs
  // to wave 1 and is not handed out beside wave 0.
  EXPECT_EQ(coordinator.tasks[2].status, TeamTaskStatus::kTodo);
  EXPECT_EQ(coordinator.members[2].current_task, "T1");
  EXPECT_EQ(coordinator.members[2].status, TeamMemberStatus::kWorking);

  TeamCoordinator limited = coordinator_with_workers({{"w1", 1}, {"w2", 2}});
  limited.tasks = {board_task("T1"), board_task("T2"), board_task("T3")};
  limited.cap_per_hour = 1;
  EXPECT_EQ(plan_team_assignments(limited, 0).size(), 1U);
  EXPECT_EQ(limited.digest_lines, (std::vector<std::string>{std::string(kBreakerTrippedLine)}));
  EXPECT_EQ(limited.tasks[1].status, TeamTaskStatus::kTodo);
}

TEST(TeamAssignmentPlannerTest, RemovesOnlyWorkersAtACloseBoundary) {
  TeamCoordinator coordinator = coordinator_with_workers({{"w1", 1}, {"w2", 2}});
  // Index 1 is w1 and index 2 is w2. A working member cannot be removed, but a draining one can.
  coordinator.members[1].status = TeamMemberStatus::kWorking;
  coordinator.members[2].status = TeamMemberStatus::kDraining;
  coordinator.claims = {{"T1", "w2", "src"}, {"T2", "w1", "lib"}};
  EXPECT_EQ(remove_team_member(coordinator, "lead").error(), "the Team lead cannot be removed individually");
  EXPECT_EQ(remove_team_member(coordinator, "w1").error(), "worker w1 has not reached a safe close boundary");
  EXPECT_EQ(remove_team_member(coordinator, "nobody").error(), "unknown team member nobody");
  ASSERT_TRUE(remove_team_member(coordinator, "w2").has_value());
  EXPECT_EQ(coordinator.members.size(), 2U);
  // Removing w2 also releases its claim on "src", which would otherwise stay held by a member no
  // longer in the run. The claim of w1 is left alone.
  EXPECT_EQ(coordinator.claims, (std::vector<TeamClaim>{{"T2", "w1", "lib"}}));
}

}  // namespace
}  // namespace qz::team

namespace qz::team {
namespace {

TEST(TeamPathScopeTest, NamedPatternMatchesOnlyUnderTheGivenName) {
  struct Entry {
    std::string name;
    std::string pattern;
  };
  // "me" and "Me" differ only in case and own different patterns, so the cases show that names are
  // compared exactly: "docs/x" matches for "Me" and not for "me". The plain pattern "docs" also
  // covers paths below it.
  const std::vector<Entry> entries = {{"other", "src/**"}, {"me", "lib/*.cpp"}, {"Me", "docs"}};
  // The explicit return type makes the accessor hand back a reference to the entry's own string;
  // without it the lambda would return a copy.
  auto name_of = [](const Entry& e) -> const std::string& { return e.name; };
  auto pattern_of = [](const Entry& e) -> const std::string& { return e.pattern; };
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"me", "lib/a.cpp", true}, {"me", "src/a.cpp", false}, {"me", "docs/x", false},
      {"Me", "docs/x", true},    {"other", "src/a/b", true}, {"nobody", "src/a", false},
  };
  for (const auto& [name, path, matches] : cases) {
    EXPECT_EQ(utils::any_named_pattern_matches(entries, name, path, name_of, pattern_of), matches) << name << " " << path;
  }
}

}  // namespace
}  // namespace qz::team
