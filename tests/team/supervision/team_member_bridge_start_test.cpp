// A member's agent events through its bridge into a live run over a real
// main database: turn ends settle the admitted rows, unadmitted work and a
// spent quota fence the run's admission, a crash interrupts the member's
// turns, native sub-agents get rows and slots, and usage figures stay live.

#include "team/state/team_member_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/time/clock.hpp"
#include "storage/connection.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/live_team_run_fixture.hpp"
#include "team/run/team_run_controls.hpp"
#include "team/store/team_control.hpp"
#include "team/supervision/team_member_bridge_start.hpp"

namespace qz::team {
namespace {

// Counts the interrupts it is sent.
class InterruptCountingAgent : public testing::RecordingAgent {
 public:
  InterruptCountingAgent(std::string id, std::shared_ptr<std::vector<std::string>> prompts,
                         std::shared_ptr<std::atomic<int>> interrupts)
      : RecordingAgent(std::move(id), std::move(prompts)), interrupts_(std::move(interrupts)) {}
  std::optional<agents::DetachedAgentTask<>> interrupt_detached() override {
    ++*interrupts_;
    return RecordingAgent::interrupt_detached();
  }

 private:
  std::shared_ptr<std::atomic<int>> interrupts_;
};

class TeamMemberBridgeTest : public testing::LiveTeamRunTest {
 protected:
  void SetUp() override {
    LiveTeamRunTest::SetUp();
    for (const char* member : {"lead", "w1", "w2"}) bridge(member);
  }
  void TearDown() override {
    bridges_.clear();
    LiveTeamRunTest::TearDown();
  }

  void bridge(const std::string& session) {
    TeamMemberEvents events{.app = shell::WeakApplicationHandle(app_),
                            .main_database = state_.database.get(),
                            .live_agents = &state_.live_agents,
                            .registry = &registry_,
                            .dispatch =
                                [this](const std::string& run_id, TeamChangeBatch batch) {
                                  EXPECT_EQ(run_id, "tr-1");
                                  std::lock_guard lock(mutex_);
                                  batches_.push_back(std::move(batch));
                                },
                            .idle_proof_limit = std::chrono::seconds(2),
                            .interrupt_limit = std::chrono::seconds(2)};
    bridges_.push_back(start_team_member_bridge(std::move(events), runtime_->executor(), "tr-1", session,
                                                [this](std::uint64_t) {
                                                  std::lock_guard lock(mutex_);
                                                  ++handled_;
                                                  changed_.notify_all();
                                                }));
  }

  // Emits one event and waits until a bridge has handled it.
  void emit(const std::string& channel, const std::string& payload) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handled_ + 1;
    lock.unlock();
    app_.emit_json(channel, payload);
    lock.lock();
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ >= target; })) << payload;
  }
  void chat(const std::string& session, const std::string& payload) { emit("codex-chat-" + session, payload); }
  void activity(const std::string& session, const std::string& payload) { emit("codex-activity-" + session, payload); }

  void give_counting_agent(const std::string& session) {
    block_on([](agents::AppState& state, std::string session, std::shared_ptr<std::vector<std::string>> prompts,
                std::shared_ptr<std::atomic<int>> interrupts) -> boost::asio::awaitable<void> {
      (*co_await state.live_agents.lock())[session] =
          std::make_unique<InterruptCountingAgent>(session, prompts, interrupts);
    }(state_, session, prompts_, interrupts_));
  }

  void admit(const std::string& session) {
    auto admitted = block_on(admit_team_member_turn(registry_, *db_.database(), session, "assignment"));
    ASSERT_TRUE(admitted.has_value()) << admitted.error();
    ASSERT_TRUE(admitted->has_value());
  }

  void sql(const std::string& statement) {
    auto ran = db_.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }

  std::string text(const std::string& query) {
    std::string value;
    (void)db_.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>(query);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  // "{provider turn} {kind} {status} {input}/{output}/{reasoning}/{cached} {reported}" per row, by start.
  std::vector<std::string> rows() {
    std::vector<std::string> shown;
    const auto count = [](const std::optional<std::uint64_t>& value) {
      return value ? std::to_string(*value) : std::string("-");
    };
    auto listed = team::list_team_turns(*db_.database(), "tr-1");
    EXPECT_TRUE(listed.has_value());
    if (!listed) return shown;
    for (const auto& turn : *listed) {
      shown.push_back(turn.session_id + " " + turn.provider_turn_id + " " + turn.turn_kind + " " + turn.status + " " +
                      count(turn.input_tokens) + "/" + count(turn.output_tokens) + "/" +
                      count(turn.reasoning_tokens) + "/" + count(turn.cached_input_tokens) + " " +
                      count(turn.provider_reported_tokens));
    }
    return shown;
  }

  // The row of one provider turn. Rows started in the same millisecond are
  // ordered by their random ids, so a test names the row it means.
  std::string row_of(std::string_view provider_turn) {
    for (const auto& row : rows()) {
      if (row.find(" " + std::string(provider_turn) + " ") != std::string::npos) return row;
    }
    return "no row for " + std::string(provider_turn);
  }

  std::string admission() {
    auto control = team::get_team_run_control(*db_.database(), "tr-1").value();
    if (!control) return "none";
    return control->admission_state + " " + std::to_string(control->cancellation_epoch);
  }
  std::string run_status() { return storage::get_team_run(*db_.database(), "tr-1").value()->status; }

  // Every team event the dispatched batches carry, "{kind} {actor} {payload}".
  std::vector<std::string> dispatched_events() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> shown;
    for (const TeamChangeBatch& batch : batches_) {
      for (const TeamStoreChange& change : batch.changes) {
        if (const auto* event = std::get_if<TeamEventChange>(&change)) {
          shown.push_back(std::string(event->kind) + " " + event->actor_session_id.value_or("-") + " " +
                          event->payload);
        }
      }
    }
    return shown;
  }
  std::size_t dispatched_status(std::string_view status) {
    std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (const TeamChangeBatch& batch : batches_) found += batch.contains(SetRunStatus{status}) ? 1 : 0;
    return found;
  }

  template <class T, class F>
  T read_run(F read) {
    T value{};
    with_run([&](TeamRunState& run) { value = read(run); });
    return value;
  }
  std::size_t root_turns() {
    return read_run<std::size_t>([](TeamRunState& run) { return run.runtime.active_root_turns.size(); });
  }
  std::size_t native_children() {
    return read_run<std::size_t>([](TeamRunState& run) { return run.runtime.active_native_children.size(); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handled_ = 0;
  std::vector<TeamChangeBatch> batches_;
  std::vector<TeamMemberBridge> bridges_;
  std::shared_ptr<std::atomic<int>> interrupts_ = std::make_shared<std::atomic<int>>(0);
};

// The turn's own counts go to its row, the cumulative ones to the member's
// totals; an idle member's leftover sub-agent row is interrupted and its
// slots given back, a busy member keeps both.
TEST_F(TeamMemberBridgeTest, TurnEndSettlesTheAdmittedRowOnceTheMemberProvesIdle) {
  give_agent("w1");
  give_agent("w2");
  admit("w1");
  ASSERT_TRUE(team::attribute_native_child_turn(*db_.database(), "tt-child", "tr-1", "w1", "c1", std::nullopt,
                                                   time::unix_millis() + 1'000)
                  .has_value());
  with_run([](TeamRunState& run) { run.runtime.active_native_children.insert({"w1", "c1"}); });
  chat("w1", R"({"type":"turn_complete","stop_reason":"end_turn","usage":{"cumulative_input_tokens":40,)"
             R"("input_tokens":10,"output_tokens":4,"cache_read_input_tokens":3}})");
  EXPECT_EQ(rows(), (std::vector<std::string>{"w1 root assignment completed 10/4/-/3 -",
                                              "w1 c1 native_child interrupted -/-/-/- -"}));
  EXPECT_EQ(root_turns(), 0u);
  EXPECT_EQ(native_children(), 0u);
  EXPECT_EQ(read_run<std::uint64_t>([](TeamRunState& run) { return run.runtime.member_usage.at("w1").input_tokens; }),
            40u);
  EXPECT_EQ(admission(), "open 0");

  // A busy member: its row is finished as the event says, nothing else.
  prompts_->push_back("busy w2");
  admit("w2");
  chat("w2", R"({"type":"turn_complete","error":{"message":"boom"}})");
  EXPECT_EQ(rows().at(1), "w2 root assignment failed -/-/-/- -");
  EXPECT_EQ(root_turns(), 1u);
  EXPECT_TRUE(dispatched_events().empty());
}

// A worker's reply is taken in with its finished turn's slot already free:
// the run's slots were full until then, and its blocked report still reaches
// the lead at once.
TEST_F(TeamMemberBridgeTest, AnIdleWorkersReplyIsTakenInWithItsSlotFree) {
  give_agent("w1");
  with_run([](TeamRunState& run) {
    run.runtime.model_turn_cap = 3;
    run.runtime.requested_multiplier = 3;
    run.runtime.evidence_max_multiplier = 3;
    TeamTask task;
    task.label = "T1";
    task.files = {"src/a"};
    task.status = TeamTaskStatus::kAssigned;
    task.assigned = "w1";
    task.assignment_generation = 1;
    run.coordinator.tasks = {task};
    run.admitted_wave = 0;
    TeamMember* worker = find_team_member(run.coordinator, "w1");
    worker->status = TeamMemberStatus::kWorking;
    worker->current_task = "T1";
  });
  admit("w1");
  with_run([](TeamRunState& run) {
    run.runtime.active_native_children = {{"w2", "c1"}, {"w2", "c2"}};
    run.coordinator.member_texts["w1"] =
        "```team-report\n{\"taskId\":\"T1\",\"assignmentGeneration\":1,\"status\":\"blocked\","
        "\"summary\":\"needs a key\"}\n```";
  });
  chat("w1", R"({"type":"turn_complete","stop_reason":"end_turn"})");
  const std::vector<std::string> events = dispatched_events();
  EXPECT_NE(std::ranges::find(events, R"(digest_sent lead {"lines":1})"), events.end())
      << ::testing::PrintToString(events);
  EXPECT_EQ(root_turns(), 0u);
}

// An agent whose turn end has no figures (the Codex app-server reports a
// thread's usage before it): the row gets the turn's share of the reports,
// the growth of the running totals since before the first, not the
// thread's totals and not only the last request; with no report the turn's
// usage stays unknown.
TEST_F(TeamMemberBridgeTest, TurnEndWithoutFiguresBooksTheTurnsShareOfItsUsageReports) {
  give_agent("w1");
  admit("w1");
  chat("w1", R"({"type":"usage_update","usage":{"cumulative_input_tokens":1000,"input_tokens":600,)"
             R"("cumulative_output_tokens":50,"output_tokens":20,"cache_read_input_tokens":100}})");
  chat("w1", R"({"type":"usage_update","usage":{"cumulative_input_tokens":1700,"input_tokens":700,)"
             R"("cumulative_output_tokens":80,"output_tokens":30,"cache_read_input_tokens":200}})");
  chat("w1", R"({"type":"turn_complete","stop_reason":"completed"})");
  EXPECT_EQ(rows(), (std::vector<std::string>{"w1 root assignment completed 1300/50/-/300 -"}));

  admit("w1");
  chat("w1", R"({"type":"turn_complete","stop_reason":"completed"})");
  EXPECT_EQ(rows().at(1), "w1 root assignment completed -/-/-/- -");
}

// A turn end nobody admitted closes the run's admission once: the epoch
// moves on by one, the run is interrupted, and no new turn is admitted.
TEST_F(TeamMemberBridgeTest, TurnEndWithoutAnAdmittedRowFencesTheRun) {
  give_agent("w1");
  chat("w1", R"({"type":"turn_complete"})");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(admission(), "closing 1");
  EXPECT_EQ(dispatched_status("interrupted"), 1u);
  EXPECT_EQ(dispatched_events(),
            (std::vector<std::string>{
                R"(runtime_safety_violation w1 {"violation":"terminal_turn_without_attribution","cancellationEpoch":1})"}));
  EXPECT_EQ(read_run<std::string>([](TeamRunState& run) {
              return std::string(team_cancellation_text(run.runtime.cancellation)) + " " +
                     std::string(team_run_phase_text(run.runtime.phase)) + " " +
                     std::to_string(run.runtime.cancellation_epoch);
            }),
            "requested cancelling 1");
  auto refused = block_on(admit_team_member_turn(registry_, *db_.database(), "w1", "assignment"));
  EXPECT_FALSE(refused.has_value());

  // A second one finds the fence closed: same epoch, one more violation.
  chat("w1", R"({"type":"turn_complete"})");
  EXPECT_EQ(admission(), "closing 1");
  EXPECT_EQ(dispatched_events().size(), 2u);
}

// Metrics that cannot be read leave the turn's booking unproven: the row is
// finished, but the run is closed here even though the store stays open.
TEST_F(TeamMemberBridgeTest, TurnEndWhoseMetricsFailClosesTheRunLocally) {
  give_agent("w1");
  admit("w1");
  sql("DROP TABLE team_runtime_metrics");
  chat("w1", R"({"type":"turn_complete"})");
  EXPECT_EQ(rows(), (std::vector<std::string>{"w1 root assignment completed -/-/-/- -"}));
  EXPECT_EQ(admission(), "open 0");
  EXPECT_TRUE(read_run<bool>([](TeamRunState& run) { return run.runtime.admission_closed; }));
  EXPECT_EQ(read_run<std::uint64_t>([](TeamRunState& run) { return run.runtime.cancellation_epoch; }), 1u);
  EXPECT_TRUE(dispatched_events().empty());
}

// Output from a member outside every admitted turn is work nobody admitted,
// unless the member proves it is idle (late output of an ended turn).
TEST_F(TeamMemberBridgeTest, OutputOutsideAnAdmittedTurnFencesOnlyAMemberThatCannotProveIdle) {
  give_counting_agent("w1");
  give_counting_agent("w2");
  admit("w1");
  chat("w1", R"({"type":"text_delta","text":"x"})");
  chat("w2", R"({"type":"thinking_delta","text":"x"})");
  EXPECT_EQ(admission(), "open 0");
  EXPECT_EQ(*interrupts_, 0);

  prompts_->push_back("busy w2");
  chat("w2", R"({"type":"text_delta","text":"x"})");
  EXPECT_EQ(admission(), "closing 1");
  EXPECT_EQ(*interrupts_, 1);
  EXPECT_EQ(dispatched_events(),
            (std::vector<std::string>{
                R"(runtime_safety_violation w2 {"violation":"unadmitted_root_turn","cancellationEpoch":1})"}));
  // Without an agent the member cannot prove anything either.
  chat("lead", R"({"type":"text_delta","text":"x"})");
  EXPECT_EQ(dispatched_events().size(), 2u);
}

// A spent quota pauses the run once and closes its admission with the
// turns still running; a second report adds no pause and keeps the epoch.
TEST_F(TeamMemberBridgeTest, SpentQuotaPausesOnceAndClosesTheAdmission) {
  give_agent("w1");
  admit("w1");
  chat("w1", R"({"type":"quota_exhausted","message":"out"})");
  chat("w1", R"({"type":"quota_exhausted","message":"out"})");
  EXPECT_EQ(run_status(), "quota_paused");
  EXPECT_EQ(admission(), "closing 1");
  EXPECT_EQ(dispatched_status("quota_paused"), 1u);
  EXPECT_EQ(dispatched_events(), (std::vector<std::string>{
                                     "quota_paused w1 {}",
                                     R"(budget_admission_closed w1 {"cancellationEpoch":1,"activeTurns":["w1"]})",
                                     R"(budget_admission_closed w1 {"cancellationEpoch":1,"activeTurns":["w1"]})"}));

  // Once the closed epoch's turn has ended, the reopened budget admits again.
  chat("w1", R"({"type":"turn_complete"})");
  auto reopened = block_on(resume_team_run_quota(app_, tables_, registry_, "tr-1"));
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(admission(), "open 1");
  admit("w2");
}

// A quota fence the store refuses closes the run here, so it admits nothing
// more, but hands on nothing: no pause status or event for a fence that was
// never recorded.
TEST_F(TeamMemberBridgeTest, QuotaFenceTheStoreRefusesClosesTheRunAndHandsOnNothing) {
  give_agent("w1");
  sql("DROP TABLE team_run_control");
  chat("w1", R"({"type":"quota_exhausted"})");
  EXPECT_EQ(dispatched_status("quota_paused"), 0u);
  EXPECT_TRUE(dispatched_events().empty());
  EXPECT_EQ(read_run<std::string>([](TeamRunState& run) {
              return std::string(team_cancellation_text(run.runtime.cancellation)) + " " +
                     std::to_string(run.runtime.cancellation_epoch) + " " +
                     (run.runtime.admission_closed ? "closed" : "open");
            }),
            "requested 1 closed");
}

// A member whose process exited runs no turn: its rows are interrupted, its
// slots given back and its task returned to the board; the lead hears of it.
TEST_F(TeamMemberBridgeTest, ExitedMemberHasItsTurnsInterrupted) {
  give_agent("w1");
  admit("w1");
  chat("w1", R"({"type":"process_exited","code":1})");
  EXPECT_EQ(rows(), (std::vector<std::string>{"w1 root assignment interrupted -/-/-/- -"}));
  EXPECT_EQ(root_turns(), 0u);
  EXPECT_EQ(dispatched_events(), (std::vector<std::string>{R"(member_crashed w1 {"returnedTask":null})",
                                                            R"(digest_sent lead {"lines":1})"}));
  EXPECT_EQ(admission(), "open 0");
}

// A member's own sub-agents: a first sighting has no row yet and fences the
// run, later events follow the row (tokens only rise), its end frees the
// slot, and a child left active by an idle member is interrupted.
TEST_F(TeamMemberBridgeTest, NativeChildrenGetRowsAndSlotsAndANewOneFencesTheRun) {
  give_counting_agent("w1");
  admit("w1");
  prompts_->push_back("busy w1");
  activity("w1", R"({"type":"subagent_started","tool_use_id":"c1","model":"gpt-child"})");
  EXPECT_EQ(row_of("c1"), "w1 c1 native_child active -/-/-/- -");
  EXPECT_EQ(native_children(), 1u);
  EXPECT_EQ(admission(), "closing 1");
  EXPECT_EQ(*interrupts_, 1);
  EXPECT_EQ(dispatched_events(),
            (std::vector<std::string>{
                R"(runtime_safety_violation w1 {"violation":"unexpected_native_child","cancellationEpoch":1})"}));

  activity("w1", R"({"type":"subagent_progress","tool_use_id":"c1","token_count":800})");
  activity("w1", R"({"type":"subagent_progress","tool_use_id":"c1","token_count":500})");
  EXPECT_EQ(row_of("c1"), "w1 c1 native_child active -/-/-/- 800");
  EXPECT_EQ(dispatched_events().size(), 1u);
  activity("w1", R"({"type":"subagent_complete","tool_use_id":"c1","status":"Cancelled by user"})");
  EXPECT_EQ(row_of("c1"), "w1 c1 native_child interrupted -/-/-/- 800");
  EXPECT_EQ(native_children(), 0u);

  // No identity, or the root's: nothing booked, but the run is fenced.
  for (const char* event : {R"({"type":"subagent_started"})", R"({"type":"subagent_started","tool_use_id":"root"})"}) {
    activity("w1", event);
    EXPECT_EQ(rows().size(), 2u) << event;
  }
  EXPECT_EQ(dispatched_events().size(), 3u);

  // A child still active while its member proves idle was left behind.
  ASSERT_TRUE(team::attribute_native_child_turn(*db_.database(), "tt-c2", "tr-1", "w1", "c2", std::nullopt,
                                                   time::unix_millis() + 1'000)
                  .has_value());
  prompts_->clear();
  activity("w1", R"({"type":"subagent_progress","tool_use_id":"c2","token_count":5})");
  EXPECT_EQ(row_of("c2"), "w1 c2 native_child interrupted -/-/-/- 5");
  EXPECT_EQ(dispatched_events().size(), 3u);
}

// Tool use: a worker's written paths are judged against its claims,
// relative to the workspace, each once; tools outside an admitted turn are
// passed over for an idle member and fenced for a busy one.
TEST_F(TeamMemberBridgeTest, ToolUseIsCheckedAgainstClaimsAndTheAdmittedTurn) {
  give_counting_agent("w1");
  with_run([](TeamRunState& run) {
    run.coordinator.claims = {{"T1", "w1", "src/**"}};
    find_team_member(run.coordinator, "w1")->current_task = "T1";
  });
  admit("w1");
  activity("w1", R"({"type":"tool_use_start","tool_use_id":"t1","tool_name":"Write",)"
                 R"("tool_input":{"file_path":"/p/src/a.ts","paths":["/p/src/a.ts","b.md"]}})");
  const auto events = dispatched_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"(ownership_violation w1 {"path":"b.md")"), std::string::npos) << events[0];
  EXPECT_GT(read_run<std::int64_t>(
                [](TeamRunState& run) { return find_team_member(run.coordinator, "w1")->last_item_activity_ms; }),
            0);

  chat("w1", R"({"type":"turn_complete"})");
  activity("w1", R"({"type":"tool_progress","tool_use_id":"t2"})");
  EXPECT_EQ(admission(), "open 0");
  prompts_->push_back("busy w1");
  activity("w1", R"({"type":"tool_progress","tool_use_id":"t3"})");
  EXPECT_EQ(admission(), "closing 1");
  EXPECT_EQ(dispatched_events().back(),
            R"(runtime_safety_violation w1 {"violation":"unadmitted_root_turn","cancellationEpoch":1})");
  EXPECT_EQ(*interrupts_, 1);
}

// Usage, model settings and limits reach the run as they come and are
// announced with the run's state and mirrored into the usage ledger; the
// model settings also reach the member's active rows.
TEST_F(TeamMemberBridgeTest, UsageSettingsAndLimitsStayLive) {
  give_agent("w1");
  admit("w1");
  chat("w1", R"({"type":"usage_update","usage":{"cumulative_input_tokens":1200}})");
  chat("w1", R"({"type":"usage_update","usage":{"cumulative_input_tokens":900,"input_tokens":50}})");
  const std::size_t announced = events_->payloads_of("team:state").size();
  chat("w1", R"({"type":"usage_update"})");
  EXPECT_EQ(events_->payloads_of("team:state").size(), announced + 1);
  EXPECT_EQ(text("SELECT input_tokens FROM team_usage_ledger WHERE session_id = 'w1'"), "1200");

  chat("w1", R"({"type":"session_init","model":"gpt-a","thinking_effort":"high","fast_mode":true})");
  chat("w1", R"({"type":"model_changed","model":"   "})");
  chat("w1", R"({"type":"model_changed","model":"gpt-b","success":false})");
  // The first effort key present decides, even when its value is no text.
  chat("w1", R"({"type":"effort_changed","thinking_effort":5,"effort":"low"})");
  EXPECT_EQ(text("SELECT model || ' ' || effort || ' ' || mode FROM team_turn_ledger"), "gpt-a high fast");
  EXPECT_EQ(text("SELECT model || ' ' || CAST(fast_mode AS TEXT) FROM team_usage_ledger WHERE session_id = 'w1'"), "gpt-a 1");

  struct Limit {
    const char* event;
    double account;
  };
  for (const Limit& limit :
       {Limit{R"({"type":"rate_limit_warning","used_percent":130,"scope_id":"a","credits_balance":"$12.50"})", 100.0},
        Limit{R"({"type":"rate_limit_warning","used_percent":40,"scope_id":"a"})", 40.0},
        Limit{R"({"type":"rate_limit_warning","used_percent":70,"scope_id":"b","credits_balance":-3})", 70.0},
        Limit{R"({"type":"rate_limit_warning","used_percent":20,"scope_id":"b"})", 40.0},
        Limit{R"({"type":"rate_limit_warning","utilization":0.25,"scope_id":"c",)"
              R"("rate_limit_type":"primary","window_duration_mins":300})",
              40.0},
        // A utilization above 1 is a percentage already; a negative window is none.
        Limit{R"({"type":"rate_limit_warning","utilization":42,"scope_id":"d","window_duration_mins":-5})", 42.0}}) {
    chat("w1", limit.event);
    EXPECT_EQ(read_run<double>([](TeamRunState& run) { return run.runtime.account_used_percent.value_or(-1); }),
              limit.account)
        << limit.event;
  }
  EXPECT_EQ(read_run<double>([](TeamRunState& run) { return run.runtime.account_quota.at("c:primary:300"); }), 25.0);
  EXPECT_EQ(read_run<double>([](TeamRunState& run) { return run.runtime.account_quota.at("d:usage:unknown"); }), 42.0);
  EXPECT_EQ(read_run<double>([](TeamRunState& run) { return run.runtime.account_credit_balance.value_or(-1); }), 12.5);
  const std::string state = events_->payloads_of("team:state").back();
  EXPECT_NE(state.find(R"("accountUsedPercent":42)"), std::string::npos) << state;
}

// Each usage figure of a burst is announced with the run's state as it is
// taken in, not the burst once at its end.
TEST_F(TeamMemberBridgeTest, EveryUsageFigureOfABurstIsAnnounced) {
  give_agent("w1");
  const std::size_t announced = events_->payloads_of("team:state").size();
  constexpr int kReports = 20;
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handled_ + kReports;
  lock.unlock();
  for (int i = 1; i <= kReports; ++i) {
    app_.emit_json("codex-chat-w1",
                   R"({"type":"usage_update","usage":{"cumulative_input_tokens":)" + std::to_string(i * 10) + "}}");
  }
  lock.lock();
  ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ >= target; }));
  lock.unlock();
  const std::vector<std::string> states = events_->payloads_of("team:state");
  ASSERT_EQ(states.size(), announced + kReports);
  EXPECT_NE(states.back().find(R"("inputTokens":200)"), std::string::npos) << states.back();
}

// Once the run has left the registry its members' events change no live
// state and announce nothing; the ledger's own steps still run.
TEST_F(TeamMemberBridgeTest, EventsOfARunNoLongerLiveAnnounceNothing) {
  give_agent("w1");
  admit("w1");
  block_on([](TeamRegistry& registry) -> boost::asio::awaitable<void> {
    (co_await registry.runs.lock())->erase("tr-1");
  }(registry_));
  const std::size_t announced = events_->payloads_of("team:state").size();
  chat("w1", R"({"type":"usage_update","usage":{"cumulative_input_tokens":5}})");
  chat("w1", R"({"type":"quota_exhausted"})");
  chat("w1", R"({"type":"turn_complete"})");
  EXPECT_EQ(events_->payloads_of("team:state").size(), announced);
  EXPECT_EQ(rows(), (std::vector<std::string>{"w1 root assignment completed -/-/-/- -"}));
  EXPECT_EQ(admission(), "open 0");
  EXPECT_TRUE(dispatched_events().empty());
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_usage_ledger"), "0");
}

// Text and the turn end that follows it keep their order, however fast they
// come: every turn end finds its report.
TEST_F(TeamMemberBridgeTest, TextAndTurnEndOfOneBurstKeepTheirOrder) {
  give_agent("w1");
  with_run([](TeamRunState& run) {
    TeamTask task;
    task.label = "T1";
    task.assigned = "w1";
    task.assignment_generation = 1;
    task.status = TeamTaskStatus::kAssigned;
    run.coordinator.tasks = {task};
    TeamMember* worker = find_team_member(run.coordinator, "w1");
    worker->current_task = "T1";
    worker->status = TeamMemberStatus::kWorking;
  });
  admit("w1");
  const std::string report =
      R"({"type":"text_complete","full_text":"Done.\n```team-report\n{\"taskId\":\"T1\",\"assignmentGeneration\":1,\"status\":\"done\"}\n```"})";
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handled_ + 3;
  lock.unlock();
  app_.emit_json("codex-chat-w1", "not json");
  app_.emit_json("codex-chat-w1", report);
  app_.emit_json("codex-chat-w1", R"({"type":"turn_complete"})");
  app_.emit_json("codex-chat-w1", R"({"type":"text_delta","text":"late"})");
  lock.lock();
  ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ >= target; }));
  lock.unlock();
  const auto events = dispatched_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], R"(report_received w1 {"task":"T1","status":"awaitingverification"})");
  EXPECT_EQ(rows(), (std::vector<std::string>{"w1 root assignment completed -/-/-/- -"}));

  bridges_.clear();
  app_.emit_json("codex-chat-w1", R"({"type":"turn_complete"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(admission(), "open 0");
}

}  // namespace
}  // namespace qz::team
