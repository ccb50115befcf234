// A Team run's member events: usage and text events of a 5-member run on a
// real main database, through each member's bridge, ending in a turn end per
// member that settles its admitted row in the turn ledger (target >= 2,000
// events/s); the admissions are made outside the clock. Beside it, the build
// signature a loop run takes between its steps: a 20,000-file project (200
// folders of 100 files, with a node_modules tree beside them that the walk
// skips) signed warm, through the function the workspace_build_signature
// command calls (target <= 150 ms).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "seeded_repository.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/fake_agent_session.hpp"
#include "support/temporary_main_database.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_member_bridge.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_registration.hpp"
#include "team/supervision/team_member_bridge_start.hpp"
#include "terminal/loops/build_signature.hpp"

namespace {

using namespace qz;

// At 100 files a folder this makes the folders d0 to d199.
constexpr int kProjectFiles = 20'000;

// A project on disk that lives as long as the object. The project path is initialised from folder,
// so folder has to stay declared first.
struct SignedProject {
  std::filesystem::path folder = bench::make_bench_folder("qz-build-signature-bench");
  std::filesystem::path project = folder / "project";

  SignedProject() {
    for (int i = 0; i < kProjectFiles; ++i) {
      const auto file = project / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".ts");
      // File 12345 goes to d123/f12345.ts. A folder is created only at its first file (12300
      // here), so the loop has to count upwards through each hundred.
      if (i % 100 == 0) std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << i;
    }
    for (int i = 0; i < 1'000; ++i) {
      const auto file = project / "node_modules" / ("m" + std::to_string(i / 100)) / "index.js";
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << i;
    }
  }
  ~SignedProject() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void BM_WorkspaceBuildSignature20000Files(benchmark::State& state) {
  // Being static, the project is written once and serves all five repetitions; it is removed when
  // the process exits.
  static SignedProject signed_project;
  const std::string first = terminal::compute_workspace_build_signature(signed_project.project);  // warms the caches
  for (auto _ : state) {
    const std::string signature = terminal::compute_workspace_build_signature(signed_project.project);
    // The files don't change, so a signature that differs from the first would mean the function
    // isn't repeatable, and its time would say nothing.
    if (signature != first) state.SkipWithError("the signature moved on an unchanged project");
    benchmark::DoNotOptimize(signature);
  }
  state.counters["files"] = kProjectFiles;
}
BENCHMARK(BM_WorkspaceBuildSignature20000Files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// admit_round picks workers with % 4, which is this number less the lead, so the two have to
// change together.
constexpr int kMembers = 5;
// One round sends 200 * 5 usage events, 200 * 3 text events and 2 closing events for each of the 3
// admitted members: 1,606 in all.
constexpr int kUsageEventsPerTurn = 200;  // per member and round

// Blocks the benchmark's thread until the coroutine has finished on the runtime. The value travels
// through a promise, so the coroutine must return something; void won't do.
template <class T>
T wait_for(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(executor, std::move(task),
                        [&promise](std::exception_ptr, T value) { promise.set_value(std::move(value)); });
  return future.get();
}

// A member agent that takes prompts and answers that it is idle.
class IdleMemberAgent : public testing::FakeAgentSession {
 public:
  // The agent kind matches the 'codex' agent_id of the session rows and the codex-chat- prefix of
  // the emitted events.
  explicit IdleMemberAgent(std::string id) : FakeAgentSession(agents::AgentId::kCodex, std::move(id)) {}
  std::optional<agents::DetachedAgentTask<bool>> probe_recovery_occupancy() override {
    return []() -> agents::DetachedAgentTask<bool> { co_return true; }();
  }
};

// A registered run of a lead and four workers, each with a live agent and
// its bridge; the batches the events produce are counted, not applied.
struct TurnEventsRig {
  std::filesystem::path folder = bench::make_bench_folder("qz-team-turn-events-bench");
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  // The database is opened inside folder, so folder has to be declared above this member.
  agents::AppState state{qz::testing::main_database_at(folder / "quillarbor.db")};
  team::TeamRegistry registry;
  std::vector<std::string> members;
  std::vector<team::TeamMemberBridge> bridges;
  std::mutex mutex;
  std::condition_variable changed;
  // Counts the events handled since the rig was built, over all members and rounds. The callbacks
  // run on the runtime's threads, so it is read and changed only under mutex.
  std::uint64_t handled = 0;
  std::string refusal;

  // The set-up goes from the database outwards: session rows first, then the run's registration,
  // then the registry entry, the session map and the live agents. The bridges start last, when
  // everything their events refer to is in place.
  TurnEventsRig() {
    std::vector<team::TeamMemberSpec> specs;
    for (int i = 0; i < kMembers; ++i) {
      const std::string id = i == 0 ? "lead" : "w" + std::to_string(i);
      members.push_back(id);
      specs.push_back({id, static_cast<std::uint32_t>(i), i == 0 ? "lead" : "worker", id});
      (void)state.database->with_connection([&](storage::Connection& connection) -> Result<void> {
        (void)connection.execute(
            "INSERT INTO sessions (id, name, project_path, status, created_at, agent_id) VALUES (?1, 'Bench', '/p', "
            "'connected', '2026-01-01T00:00:00Z', 'codex')",
            id);
        return {};
      });
    }
    team::TeamRunRegistration registration{.run_id = "tr-bench",
                                              .lead_session_id = "lead",
                                              .project_path = "/p",
                                              .workspace_path = "/p",
                                              .multiplier = kMembers,
                                              .mode = "strict",
                                              .members = {},
                                              .created_at_ms = 1};
    for (const auto& spec : specs) registration.members.push_back({spec.session_id, spec.slot, spec.role});
    if (!team::record_team_run_registration(*state.database, registration).has_value()) {
      throw std::runtime_error("the run did not register");
    }
    wait_for(runtime->executor(),
             [](TurnEventsRig& rig, std::vector<team::TeamMemberSpec> specs) -> boost::asio::awaitable<bool> {
               team::TeamRunState entry =
                   team::new_team_run_entry({.run_id = "tr-bench", .lead_session_id = "lead", .members = specs});
               {
                 // The inner block gives the runs lock back before the sessions and agents locks
                 // are taken, so the three are never held together.
                 auto runs = co_await rig.registry.runs.lock();
                 (*runs)["tr-bench"] = std::move(entry);
               }
               auto sessions = co_await rig.registry.sessions.lock();
               auto agents = co_await rig.state.live_agents.lock();
               for (const std::string& member : rig.members) {
                 (*sessions)[member] = "tr-bench";
                 (*agents)[member] = std::make_unique<IdleMemberAgent>(member);
               }
               co_return true;
             }(*this, specs));
    for (const std::string& member : members) {
      // The bridges get plain pointers to the database, the live agents and the registry. They own
      // none of these, so they have to be gone before state and registry are destroyed.
      team::TeamMemberEvents events{.app = shell::WeakApplicationHandle(app),
                                    .main_database = state.database.get(),
                                    .live_agents = &state.live_agents,
                                    .registry = &registry,
                                    .dispatch = {}};
      bridges.push_back(team::start_team_member_bridge(std::move(events), runtime->executor(), "tr-bench", member,
                                                       [this](std::uint64_t) {
                                                         std::lock_guard lock(mutex);
                                                         ++handled;
                                                         changed.notify_all();
                                                       }));
    }
  }
  ~TurnEventsRig() {
    // The bridges go first, while the runtime still runs, then the runtime stops, and only then is
    // the folder with the database removed.
    bridges.clear();
    runtime->shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Without benchmark evidence a run holds three turns at once: the lead's
  // and two workers', the pair taking turns from one round to the next. The
  // lead first: a worker's turn never takes the lead's reserved slot.
  std::vector<std::string> admit_round(std::size_t round) {
    // Round 0 admits the lead with w1 and w2, round 1 the lead with w3 and w4, and round 2 starts
    // over with w1 and w2.
    std::vector<std::string> admitted_members{members[0], members[1 + (2 * round) % 4], members[1 + (2 * round + 1) % 4]};
    for (const std::string& member : admitted_members) {
      auto admitted =
          wait_for(runtime->executor(), team::admit_team_member_turn(registry, *state.database, member, "assignment"));
      if (!admitted.has_value() || !admitted->has_value()) {
        refusal = admitted.has_value() ? member + " is in no run" : admitted.error();
        // An empty list means a refusal, and the reason is in refusal by then. A successful round
        // returns three names, so the two can't be confused.
        return {};
      }
    }
    return admitted_members;
  }

  bool wait_until_handled(std::uint64_t target) {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so events handled before this call aren't
    // missed, and again after each wake-up. False means the target wasn't reached within 60
    // seconds.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return handled >= target; });
  }

  std::size_t completed_rows() {
    std::size_t completed = 0;
    (void)state.database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::int64_t>(
          "SELECT COUNT(*) FROM team_turn_ledger WHERE status = 'completed'");
      // The first test is for a failed query, the second for a missing value. In either case the
      // count stays 0, which the caller then sees as a mismatch with its turns.
      if (read.has_value() && *read) completed = static_cast<std::size_t>(**read);
      return {};
    });
    return completed;
  }
};

void BM_TeamTurnEvents5Members(benchmark::State& state) {
  TurnEventsRig rig;
  std::uint64_t events = 0;
  // The usage events carry running totals, so this is never reset between rounds. It grows by 10 a
  // step: the first round ends at 2,000 input and 1,000 output tokens, the second at 4,000 and
  // 2,000.
  std::uint64_t cumulative = 0;
  std::size_t turns = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> admitted = rig.admit_round(round++);
    if (admitted.empty()) {
      state.SkipWithError(("a member's turn was not admitted: " + rig.refusal).c_str());
      break;
    }
    std::uint64_t target = 0;
    {
      // The count is taken before the first event is sent. Taken later, it would already include
      // some of this round's events, and target + sent could never be reached.
      std::lock_guard lock(rig.mutex);
      target = rig.handled;
    }
    state.ResumeTiming();
    // Every member reports usage; the members in a turn stream its text.
    std::uint64_t sent = 0;
    for (int i = 0; i < kUsageEventsPerTurn; ++i) {
      cumulative += 10;
      const std::string usage = R"({"type":"usage_update","usage":{"cumulative_input_tokens":)" +
                                std::to_string(cumulative) + R"(,"cumulative_output_tokens":)" +
                                std::to_string(cumulative / 2) + "}}";
      for (const std::string& member : rig.members) {
        rig.app.emit_json("codex-chat-" + member, usage);
        ++sent;
      }
      for (const std::string& member : admitted) {
        rig.app.emit_json("codex-chat-" + member, R"({"type":"text_delta","text":"working"})");
        ++sent;
      }
    }
    // The closing events come after all usage and text, so each turn ends only when its stream is
    // complete. They go to the admitted members alone, as the others have no turn to end.
    for (const std::string& member : admitted) {
      rig.app.emit_json("codex-chat-" + member, R"({"type":"text_complete","full_text":"done"})");
      rig.app.emit_json("codex-chat-" + member,
                        R"({"type":"turn_complete","usage":{"input_tokens":10,"output_tokens":5}})");
      sent += 2;
    }
    // In the second round target is 1,606 and sent is 1,606, so the wait ends at 3,212. Waiting
    // here also makes sure the turns have ended before the next round admits members.
    if (!rig.wait_until_handled(target + sent)) {
      state.SkipWithError("the events were not all handled");
      break;
    }
    events += sent;
    turns += admitted.size();
  }
  // The ledger keeps its rows over all rounds, so it is compared with the total: 20 rounds of 3
  // turns should leave 60 completed rows.
  if (rig.completed_rows() != turns) state.SkipWithError("a turn was not settled in the ledger");
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  // kIsRate divides the events by the measured time, which is wall time because of UseRealTime:
  // 1,606 events in half a second would show as 3,212.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TeamTurnEvents5Members)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
