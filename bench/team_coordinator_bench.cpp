// Intake of a 32-task plan from the lead's reply text, followed by the first
// assignment step for four idle workers; target 300 µs median.
#include <benchmark/benchmark.h>

#include <string>

#include "team/supervision/team_reply_intake.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace {

// Thirty-two tasks over eight areas, each with two files and a dependency on
// the task before it in its area, so layering and overlap checks do real work.
std::string plan_reply() {
  std::string body = R"({"tasks":[)";
  for (int i = 0; i < 32; ++i) {
    const int area = i % 8;
    if (i != 0) body += ",";
    body += R"({"id":"T)" + std::to_string(i) + R"(","title":"Task )" + std::to_string(i) +
            R"(","goal":"Implement part )" + std::to_string(i) + R"(","files":["src/area)" + std::to_string(area) +
            "/file" + std::to_string(i) + R"(.cpp","tests/area)" + std::to_string(area) + "/t" + std::to_string(i) +
            R"(.cpp"])";
    if (i >= 8) body += R"(,"dependsOn":["T)" + std::to_string(i - 8) + R"("])";
    body += "}";
  }
  body += "]}";
  return "I split the work as follows.\n```team-plan\n" + body + "\n```\nReady when you are.";
}

qz::team::TeamRunState fresh_run() {
  qz::team::TeamRunState run;
  run.runtime.lead_session_id = "lead";
  run.admitted_wave = 0;
  run.coordinator.run_id = "run";
  run.coordinator.lead_session_id = "lead";
  for (std::uint32_t slot = 0; slot <= 4; ++slot) {
    qz::team::TeamMember member;
    member.session_id = slot == 0 ? "lead" : "worker-" + std::to_string(slot);
    member.name = member.session_id;
    member.slot = slot;
    member.role = slot == 0 ? qz::team::TeamRole::kLead : qz::team::TeamRole::kWorker;
    member.status = qz::team::TeamMemberStatus::kIdle;
    run.coordinator.members.push_back(std::move(member));
  }
  return run;
}

void BM_PlanIntakeAndFirstAssignment(benchmark::State& state) {
  const std::string reply = plan_reply();
  for (auto _ : state) {
    state.PauseTiming();
    qz::team::TeamRunState run = fresh_run();
    run.coordinator.member_texts["lead"] = reply;
    state.ResumeTiming();
    qz::team::TeamChangeBatch batch = qz::team::take_member_reply(run, "lead", 1'000);
    benchmark::DoNotOptimize(batch);
    if (batch.messages.size() != 4) state.SkipWithError("expected four assignments");
  }
}
BENCHMARK(BM_PlanIntakeAndFirstAssignment)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
