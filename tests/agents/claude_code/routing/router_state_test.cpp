// The router's work on shared state: control replies, the session's model,
// the conversation id, stored usage windows, prompted-tool denials, the
// orchestration's managed sessions and the agent-event tap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/routing/router_harness.hpp"
#include "core/log/capture_logs.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/records/session_writes.hpp"
#include "storage/records/usage_windows.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::claude_code {
namespace {

using router_testing::kSession;
using qz::testing::HasValue;
using qz::testing::IsOk;
using router_testing::RouterHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one control_response line. `rest` is spliced in raw after the request id, so it must be
// one or more JSON members without outer braces; the doubled braces are fmt escapes. With id i1
// and a success subtype the line reads
// {"type":"control_response","response":{"request_id":"i1","subtype":"success"}}.
std::string answer(std::string_view id, std::string_view rest) {
  return fmt::format(R"({{"type":"control_response","response":{{"request_id":"{}",{}}}}})", id, rest);
}

// List form of the harness helper, so that a whole expected event list can use $S. The call inside
// is qualified because the plain name would find this overload, which takes a vector.
std::vector<std::string> with_session(std::vector<std::string> events) {
  for (auto& event : events) event = router_testing::with_session(event);
  return events;
}

// Needs a record for kSession to be in the table already, since at() throws on a missing key. The
// temporary from lock() lives until the end of the return statement, so the model is copied out
// while the lock is held.
std::optional<std::string> current_model(AppState& state) { return state.live_sessions.lock()->at(kSession).model; }

// Each answer resolves and removes its pending request (a second answer to
// the same id is unknown); a confirmed model change sets the session's model.
TEST(RouterStateTest, ControlRepliesResolvePendingRequests) {
  // The capture goes down to debug level because the reply without a usable request id is logged
  // only there.
  log::testing::CaptureLogs logs(log::Level::kDebug);
  RouterHarness harness;
  (*harness.state->live_sessions.lock())[kSession] = LiveSessionRecord{"/p", {}, {}};
  {
    // The guard ends with this block, before feed() runs the router, which has to remove entries
    // from the same map.
    auto pending = harness.state->pending_control_requests.lock();
    pending->emplace("i1", PendingControlRequest{kSession, pending_control::Interrupt{}});
    pending->emplace("i2", PendingControlRequest{kSession, pending_control::Interrupt{}});
    pending->emplace("m1", PendingControlRequest{kSession, pending_control::SetModel{"m2"}});
    pending->emplace("n1", PendingControlRequest{kSession, pending_control::Initialize{}});
    pending->emplace("n2", PendingControlRequest{kSession, pending_control::Initialize{}});
  }
  // Eight lines, but only five events: the repeated i1 answer, the numeric request_id 7 and the
  // reply with no response object each yield none.
  harness.feed({answer("i1", R"("subtype":"success")"), answer("i1", R"("subtype":"success")"),
                answer("i2", R"("subtype":"error","error":"busy")"), answer("m1", R"("subtype":"success")"),
                answer("n1", R"("subtype":"success","response":{"models":[{"value":"default"}],"account":{"email":"a@b"}})"),
                answer("n2", R"("subtype":"error")"),
                R"({"type":"control_response","response":{"subtype":"success","request_id":7}})",
                R"({"type":"control_response"})"});
  // Members the CLI left out of the initialize reply (commands, agents, output styles) come out as
  // null. The n2 failure has no error text, so its event carries the fallback wording "no detail
  // returned by CLI".
  EXPECT_EQ(harness.events(),
            with_session({
                R"(claude-chat-$S {"type":"interrupt_result","session_id":"$S","success":true,"error":null})",
                R"(claude-chat-$S {"type":"interrupt_result","session_id":"$S","success":false,"error":"busy"})",
                R"(claude-chat-$S {"type":"model_changed","session_id":"$S","model":"m2","success":true,"error":null})",
                R"(claude-chat-$S {"type":"capabilities_discovered","session_id":"$S","models":[{"value":"default"}],"commands":null,"agents":null,"account":{"email":"a@b"},"output_styles":null})",
                R"(claude-chat-$S {"type":"process_error","session_id":"$S","error":"Initialize handshake failed: no detail returned by CLI. This usually means the installed Claude Code CLI is too old. Update it from the Quillarbor Welcome screen (Re-check → Update), or run `claude update`, then restart Quillarbor."})",
            }));
  EXPECT_EQ(current_model(*harness.state), "m2");
  // Failed answers use up their request just as successful ones do, so i2 and n2 are gone too.
  EXPECT_TRUE(harness.state->pending_control_requests.lock()->empty());
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "Control response for unknown request_id: i1"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[message_router] initialize failed: None"));
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "Control response missing request_id"));

  // A failed change leaves the model as it was.
  harness.state->pending_control_requests.lock()->emplace("m2",
                                                          PendingControlRequest{kSession, pending_control::SetModel{"m3"}});
  // Here m2 is the request id, while the model asked for is m3. The session therefore has to stay
  // on the model m2 set by the earlier confirmed request.
  harness.feed({answer("m2", R"("subtype":"error","error":"no such model")")});
  EXPECT_EQ(current_model(*harness.state), "m2");
}

// The permission-mode waiter gets the outcome; a reply recorded for another
// session is a mismatch whatever the CLI says; a waiter that gave up loses it.
TEST(RouterStateTest, PermissionModeRepliesReachTheirWaiter) {
  log::testing::CaptureLogs logs(log::Level::kInfo);
  RouterHarness harness;
  std::vector<std::string> outcomes;
  // Flattens each outcome to "ok" or its error text. Every copy of the closure placed in the
  // waiter table refers to the same vector, so the vector shows the order in which the waiters
  // were called.
  const auto waiter = [&](Result<void, std::string> outcome) {
    outcomes.push_back(outcome ? std::string("ok") : outcome.error());
  };
  {
    auto pending = harness.state->pending_control_requests.lock();
    pending->emplace("p1", PendingControlRequest{kSession, pending_control::SetPermissionMode{"plan"}});
    // Recorded for a session other than the one this router serves, which is what sets off the
    // mismatch even though the reply reports success.
    pending->emplace("p2", PendingControlRequest{"other", pending_control::SetPermissionMode{"plan"}});
    pending->emplace("p3", PendingControlRequest{kSession, pending_control::SetPermissionMode{"default"}});
    pending->emplace("p4", PendingControlRequest{kSession, pending_control::SetPermissionMode{"default"}});
    // p4 gets no waiter on purpose: its request is still pending when the reply comes, but nobody
    // is left to be told. Both guards are released at the end of the block, before the router
    // runs.
    auto waiters = harness.state->permission_mode_waiters.lock();
    waiters->emplace("p1", waiter);
    waiters->emplace("p2", waiter);
    waiters->emplace("p3", waiter);
  }
  harness.feed({answer("p1", R"("subtype":"success")"), answer("p2", R"("subtype":"success")"),
                answer("p3", R"("subtype":"error")"), answer("p4", R"("subtype":"error","error":"denied")")});
  // Three outcomes for four replies. "Expected" names the session stored with the request and
  // "got" the router's own; p3 had no error text, so its waiter receives the general rejection
  // message.
  EXPECT_THAT(outcomes, ElementsAre("ok", std::string("set_permission_mode response session mismatch: expected other, got ") + kSession,
                                    "set_permission_mode was rejected by the CLI"));
  // Permission-mode outcomes go to waiters and the log, not to the interface, unlike the interrupt
  // and model replies.
  EXPECT_THAT(harness.events(), IsEmpty());
  EXPECT_TRUE(harness.state->permission_mode_waiters.lock()->empty());
  EXPECT_TRUE(logs.contains(log::Level::kInfo, "[message_router] set_permission_mode 'plan' succeeded"));
  // With no waiter for p4, the log is where its failure shows up.
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[message_router] set_permission_mode 'default' failed: Some(\"denied\")"));
}

// A main database in a temporary directory, already holding a sessions row for kSession so that
// the router's write of the conversation id has a row to land in.
struct DatabaseFixture {
  DatabaseFixture() {
    auto opened = storage::open_main_database((dir.path() / "quillarbor.db").string());
    // Expectations are non-fatal here because GoogleTest's ASSERT macros cannot be used in a
    // constructor.
    EXPECT_TRUE(opened.has_value());
    database = std::make_shared<storage::Database>(std::move(*opened));
    bool inserted = false;
    EXPECT_THAT(database->with_connection([&](storage::Connection& c) -> Result<void> {
      // The insert's own result is carried out through `inserted`, since the callback reports
      // success either way. The two checks thus tell a failure to reach the connection from a
      // failed statement.
      inserted = c.execute_batch(fmt::format(
                                     "INSERT INTO sessions (id, name, project_path, created_at) VALUES ('{}', 'n', '/p', 'c')",
                                     kSession))
                     .has_value();
      return {};
    }),
                IsOk());
    EXPECT_TRUE(inserted);
  }
  // Declared before the database so that it is destroyed after it: members go in reverse order,
  // and the fixture drops its share of the database before the directory goes. Tests build their
  // harness after the fixture for the same reason, as the harness's state shares the database.
  qz::testing::ScopedTempDir dir;
  std::shared_ptr<storage::Database> database;
};

// The conversation id is recorded once per router: in the table, in the
// session's row and to the interface.
TEST(RouterStateTest, ConversationIdIsRecordedOncePerRouter) {
  DatabaseFixture db;
  RouterHarness harness(db.database);
  // Both results pass through one router, so c1 sticks and c2 is not recorded. The three events
  // counted below are one for the id and one for each result.
  harness.feed({R"({"type":"result","subtype":"success","session_id":"c1"})",
                R"({"type":"result","subtype":"success","session_id":"c2"})"});
  EXPECT_EQ(harness.state->cli_session_ids.lock()->at(kSession), "c1");
  EXPECT_THAT(storage::get_cli_session_id(*db.database, kSession), HasValue(std::optional<std::string>("c1")));
  const auto events = harness.events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0], router_testing::with_session(R"(claude-chat-$S {"type":"cli_session_id","session_id":"$S","cli_session_id":"c1"})"));

  // A failed write is logged; the table keeps the id and the event still goes out.
  log::testing::CaptureLogs logs(log::Level::kWarn);
  // A new harness brings its own state and router, so the id c1 recorded by the first does not
  // stop this one from taking c3.
  RouterHarness second(db.database);
  // Closing the shared database makes the row update fail, while the in-memory table and the
  // interface do not depend on it.
  ASSERT_THAT(db.database->close(), IsOk());
  second.feed({R"({"type":"system","subtype":"init","session_id":"c3"})"});
  EXPECT_EQ(second.state->cli_session_ids.lock()->at(kSession), "c3");
  EXPECT_TRUE(logs.contains(log::Level::kWarn, std::string("[message-router] Failed to persist cli_session_id for ") + kSession));
  EXPECT_EQ(second.events().back(), router_testing::with_session(R"(claude-chat-$S {"type":"cli_session_id","session_id":"$S","cli_session_id":"c3"})"));
}

// A rate-limit event stores its window in normal form (the reset time cut to
// seconds in one table, kept whole in the other) before it warns.
TEST(RouterStateTest, RateLimitWindowsAreStored) {
  DatabaseFixture db;
  RouterHarness harness(db.database);
  // The first line tests normalization: "Five-Hour" becomes five_hour. The second names neither a
  // window type nor a reset time; it appears as "usage" in the account table and has no row in the
  // other.
  harness.feed({R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":100.9,"utilization":0.5,"rateLimitType":"Five-Hour"}})",
                R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected"}})"});
  auto windows = storage::list_usage_window_rows(*db.database);
  ASSERT_THAT(windows, IsOk());
  ASSERT_EQ(windows->size(), 1U);
  EXPECT_EQ((*windows)[0].agent_id, "claude_code");
  EXPECT_EQ((*windows)[0].window_type, "five_hour");
  EXPECT_EQ((*windows)[0].resets_at, 100);
  auto accounts = storage::list_account_usage_window_rows(*db.database);
  ASSERT_THAT(accounts, IsOk());
  ASSERT_EQ(accounts->size(), 2U);
  // Rows are picked by window type, so the checks do not depend on the order in which the query
  // returns them.
  const auto& five_hour = (*accounts)[0].window_type == "five_hour" ? (*accounts)[0] : (*accounts)[1];
  const auto& usage = (*accounts)[0].window_type == "five_hour" ? (*accounts)[1] : (*accounts)[0];
  // Five hours in minutes, 5 * 60. The length follows from the window type, as the event itself
  // carries none.
  EXPECT_EQ(five_hour.window_duration_mins, 300);
  EXPECT_EQ(five_hour.resets_at, 100.9);
  // The event gives a fraction and the table a percentage: 0.5 is stored as 50 used, leaving 100 -
  // 50 = 50.
  EXPECT_EQ(five_hour.used_percent, 50.0);
  EXPECT_EQ(five_hour.remaining_percent, 50.0);
  EXPECT_FALSE(five_hour.warning);
  EXPECT_EQ(usage.window_type, "usage");
  EXPECT_EQ(usage.window_duration_mins, std::nullopt);
  // A missing utilization is stored as absent, not as zero, which would read as an unused window.
  EXPECT_EQ(usage.used_percent, std::nullopt);
  EXPECT_EQ(harness.events().size(), 3U);
}

// Denials of tools the approval hook never asked about are reported apart
// from the others; the plan tools never count as unasked.
TEST(RouterStateTest, DenialsAreSortedByWhetherTheUserWasAsked) {
  log::testing::CaptureLogs logs(log::Level::kInfo);
  RouterHarness harness;
  harness.state->approval_broker = std::make_shared<ApprovalBroker>();
  // Only Write is marked as asked about. Bash is therefore the one unasked denial, while
  // AskUserQuestion, equally unmarked, joins Write in the second event because of the exemption
  // for plan tools.
  harness.state->approval_broker->record_prompted_tool(kSession, "Write");
  harness.feed({R"({"type":"result","permission_denials":[{"tool_name":"Bash","tool_use_id":"d1","tool_input":{"command":"curl x"}},{"tool_name":"Write","tool_use_id":"d2","tool_input":null},{"tool_name":"AskUserQuestion","tool_use_id":"d3","tool_input":{}}]})"});
  const auto events = harness.events();
  // One result line yields both denial events first and then one more event; the two groups keep
  // the order of the input and pass tool_input through unchanged, null included.
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0], router_testing::with_session(R"(claude-chat-$S {"type":"cli_denied_no_prompt","session_id":"$S","denials":[{"tool_name":"Bash","tool_use_id":"d1","tool_input":{"command":"curl x"}}]})"));
  EXPECT_EQ(events[1], router_testing::with_session(R"(claude-chat-$S {"type":"protected_path_deny","session_id":"$S","denials":[{"tool_name":"Write","tool_use_id":"d2","tool_input":null},{"tool_name":"AskUserQuestion","tool_use_id":"d3","tool_input":{}}]})"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, std::string("[message_router] CLI denied 1 tool call(s) with NO Quillarbor prompt shown — environment/MCP denial, not a user decision (session: ") + kSession + ", tools: [\"Bash\"])"));
  EXPECT_TRUE(logs.contains(log::Level::kInfo, std::string("[message_router] 2 tool denial(s) reported by CLI (session: ") + kSession + ")"));
}

// An init event sets the session's model; without a record nothing is set.
TEST(RouterStateTest, InitSetsTheSessionModel) {
  RouterHarness harness;
  (*harness.state->live_sessions.lock())[kSession] = LiveSessionRecord{"/p", {}, {}};
  harness.feed({R"({"type":"system","subtype":"init","model":"m1"})"});
  EXPECT_EQ(current_model(*harness.state), "m1");
  // An init without a model must keep the earlier value rather than clear it.
  harness.feed({R"({"type":"system","subtype":"init"})"});
  EXPECT_EQ(current_model(*harness.state), "m1");
}

// Keeps only the variant index of each event, so the numbers expected below are positions in
// NormalizedEvent's list of alternatives and change if that list is reordered.
class RecordingTap : public AgentEventTap {
 public:
  void observe(const NormalizedEvent& event) override { kinds.push_back(event.index()); }
  std::vector<std::size_t> kinds;
};

// Claims every session whatever its id, so that in the test below the takeover hangs only on
// whether a queue is registered.
class OwnsEverySession : public OrchestrationSessionRegistry {
 public:
  [[nodiscard]] bool is_native_managed(std::string_view) const override { return true; }
};

// The tap sees the normalized kinds only; an orchestration-owned session's
// events are taken over when its owner listens on the session (neither the
// interface nor the tap sees them), and reach both as any other's when not.
TEST(RouterStateTest, TapSeesNormalizedEventsUnlessTakenOver) {
  RouterHarness harness;
  auto tap = std::make_shared<RecordingTap>();
  // Set after the harness has built its router, so the router has to look the tap up in the shared
  // state while routing.
  harness.state->agent_event_tap = tap;
  harness.feed({R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})",
                R"({"type":"message_delta","usage":{}})",
                R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"Read","input":{}}]}})",
                R"({"type":"result","stop_reason":"end_turn","usage":{"input_tokens":3}})"});
  // Index 0 is the text delta, as the single-delta feed further down confirms. Four lines give the
  // interface five events but the tap three, because two of the five have no normalized form.
  EXPECT_THAT(tap->kinds, ElementsAre(0U, 2U, 5U));
  EXPECT_EQ(harness.events().size(), 5U);

  // Ownership alone diverts nothing: with no queue registered for the session, the delta still
  // reaches both the interface and the tap.
  harness.state->orchestration_sessions = std::make_shared<OwnsEverySession>();
  tap->kinds.clear();
  harness.feed({R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"b"}})"});
  EXPECT_EQ(harness.events().size(), 1U);
  EXPECT_THAT(tap->kinds, ElementsAre(0U));

  auto owner = std::make_shared<SessionEventQueue>();
  // Now both conditions hold, an owning registry and a listening queue, so the same kind of line
  // goes to the queue alone.
  harness.state->session_event_channels.register_channel(kSession, owner);
  tap->kinds.clear();
  harness.feed({R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"c"}})"});
  EXPECT_THAT(harness.events(), IsEmpty());
  EXPECT_THAT(tap->kinds, IsEmpty());
  EXPECT_TRUE(owner->try_pop().has_value());
}

// A reviewer session under its backend turn: the review's queue gets every
// event, the interface none; once the turn is released the events flow
// to the interface again.
TEST(RouterStateTest, AReviewTurnTakesItsSessionsEvents) {
  RouterHarness harness;
  // No orchestration registry is set in this test; registering the turn is enough to divert the
  // session's events.
  auto turn = harness.state->review_events->register_turn(kSession, {.project_path = "/repo",
                                                                     .snapshot_path = "/snap",
                                                                     .source_sha = "s",
                                                                     .target_sha = "t",
                                                                     .merge_base_sha = "m"});
  ASSERT_TRUE(turn.has_value()) << turn.error();
  harness.feed({R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"judged"}})"});
  EXPECT_THAT(harness.events(), IsEmpty());
  // The event is read from the turn's own queue, where it arrives as an object whose type member
  // names the frontend event, text_delta.
  auto taken = turn->events()->try_pop();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken->find("type")->as_string(), "text_delta");

  // Releasing the turn ends the diversion without rebuilding the router; the next delta goes
  // through the same harness and reaches the interface.
  ASSERT_THAT(release_held_review_capability(*turn), HasValue(true));
  harness.feed({R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"shown"}})"});
  EXPECT_EQ(harness.events().size(), 1U);
}

// Conversion to the normalized form is optional: a completed turn converts, keeping its session id
// and both reasons, whereas a usage update has no counterpart and gives an empty result.
TEST(RouterStateTest, NormalizedTurnCompleteCarriesOnlyItsReasons) {
  // Initialized by position, so the order of the struct's fields matters. The two reasons have
  // different texts, which lets the checks below catch a swap between them.
  frontend_event::TurnComplete turn{kSession, 5, UsageInfo{.input_tokens = 1}, 0.5, 6, 2, "end_turn", "completed",
                                    "m", 1, 2};
  auto normalized = to_normalized_event(turn);
  ASSERT_TRUE(normalized);
  // std::get throws if the variant holds another alternative, so this line also checks the kind of
  // event produced.
  const auto& complete = std::get<normalized_event::TurnComplete>(*normalized);
  EXPECT_EQ(complete.session_id, kSession);
  EXPECT_EQ(complete.stop_reason, "end_turn");
  EXPECT_EQ(complete.terminal_reason, "completed");
  EXPECT_FALSE(to_normalized_event(frontend_event::UsageUpdate{kSession, {}}));
}

}  // namespace
}  // namespace qz::agents::claude_code
