/*
 * Puts hook calls through decide_tool_approval and checks both sides of the outcome: the reply the
 * hook gets, and the events, pending requests and prompted-tool history left behind. The table
 * settles which rule decides a call; the tests after it follow a question through answer, expiry,
 * cancellation and failed display, then turn to the remote bus, mode switches, and the review and
 * managed policies. Each test arranges its services and answers before deciding. The last one
 * works on a bare broker without the fixture.
 */
#include "agents/claude_code/approval_server/tool_decision.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "agents/approval/approval_events.hpp"
#include "agents/claude_code/approval_server/decision_fixture.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"

namespace qz::approval_server {
namespace {

using agents::PermissionMode;
using testing::DecisionFixture;
using testing::hook;

// `asked` stands for exactly one request event when true and for none when false, so a row also
// fails if the right reply came by way of an unwanted question.
struct Outcome {
  std::string decision;
  std::optional<std::string> reason;
  bool asked = false;
};

// The rules in their order: one row per rule that settles a call, the
// user's answer being "approved" whenever the call reaches the user.
TEST(ToolDecisionTest, SettlesEachCallByTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(DecisionFixture&)> arrange;
    HookInput input;
    Outcome expected;
  };
  auto response_only = [](DecisionFixture& f) { f.services.broker->set_response_only("s1", true); };
  // A mode without a live session record is what makes "helper" hidden. A session with neither,
  // such as "s1" in the rows that arrange nothing, is treated as an ordinary one and may be asked
  // about.
  auto hidden = [](DecisionFixture& f) { f.set_mode("helper", PermissionMode::kNormal); };
  auto live_in = [](PermissionMode mode) {
    return [mode](DecisionFixture& f) {
      f.add_live("s1");
      f.set_mode("s1", mode);
    };
  };
  // The guard reads worktree_path without testing it, so the live record has to carry one. "npm
  // run deploy" contains "deploy", which gives the reason "Deploy from /wt/s1 is not allowed"; a
  // command without that word would pass on to the later rules.
  auto deploy_guard = [](DecisionFixture& f) {
    (*f.app_state->live_sessions.lock())["s1"] = agents::LiveSessionRecord{"/projects/app", {}, "/wt/s1"};
    f.services.deploy_guard = [](const agents::LiveSessionRecord& record, std::string_view command)
        -> std::optional<std::string> {
      if (command.find("deploy") == std::string_view::npos) return std::nullopt;
      return "Deploy from " + *record.worktree_path + " is not allowed";
    };
  };
  // Swaps in a broker on which install_app_handle was not called. Calls settled without the user
  // are still allowed; Bash, which needs a question, is denied as not ready.
  auto no_handle = [](DecisionFixture& f) { f.services.broker = std::make_shared<agents::ApprovalBroker>(); };
  HookInput deploy_call = hook("s1", "Bash");
  deploy_call.tool_input = json::Value(json::Object{{"command", json::Value("npm run deploy")}});

  // Several rows pin the order of two rules rather than one rule alone: response-only beats the
  // read-only allowance for Read, AskUserQuestion is asked even in bypass mode, and a hidden
  // helper gets the mode-switch denial for EnterPlanMode instead of the general read-only one.
  const std::vector<Case> cases = {
      {"response-only Read", response_only, hook("s1", "Read"),
       {"deny", "Tools are disabled for this response-only turn."}},
      {"response-only needs the injected id", response_only, hook(std::nullopt, "Read"), {"allow", {}}},
      {"read-only tool", {}, hook("s1", "Read"), {"allow", {}}},
      {"name compared exactly", {}, hook("s1", "Read "), {"allow", {}, true}},
      {"no tool name is Unknown, asked", {}, hook("s1", std::nullopt), {"allow", {}, true}},
      {"hidden helper may read", hidden, hook("helper", "Read"), {"allow", {}}},
      {"hidden helper may not write", hidden, hook("helper", "Write"),
       {"deny", "Hidden helper sessions are read-only."}},
      {"hidden helper may not switch modes", hidden, hook("helper", "EnterPlanMode"),
       {"deny", "Mode changes not allowed in RoraRazivo sessions."}},
      {"AskUserQuestion in bypass mode is asked", live_in(PermissionMode::kBypassPermissions),
       hook("s1", "AskUserQuestion"), {"allow", {}, true}},
      {"bypass mode allows Bash", live_in(PermissionMode::kBypassPermissions), hook("s1", "Bash"), {"allow", {}}},
      {"auto-accept allows Bash", live_in(PermissionMode::kAutoAccept), hook("s1", "Bash"), {"allow", {}}},
      {"Plan mode allows Write", live_in(PermissionMode::kPlan), hook("s1", "Write"), {"allow", {}}},
      {"Plan mode asks for Bash", live_in(PermissionMode::kPlan), hook("s1", "Bash"), {"allow", {}, true}},
      {"Auto mode asks", live_in(PermissionMode::kAuto), hook("s1", "Write"), {"allow", {}, true}},
      {"deploy guard", deploy_guard, deploy_call, {"deny", "Deploy from /wt/s1 is not allowed"}},
      {"no handle: Read allowed", no_handle, hook("s1", "Read"), {"allow", {}}},
      {"no handle: EnterPlanMode allowed", no_handle, hook("s1", "EnterPlanMode"), {"allow", {}}},
      {"no handle: Bash not ready", no_handle, hook("s1", "Bash"), {"deny", "Quillarbor not ready"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Modes, live sessions and the response-only flag persist in the app state and broker, so each
    // row needs a fixture of its own to keep earlier rows from deciding it.
    DecisionFixture fixture;
    // An empty `arrange`, written {} in the table, must be skipped: calling an empty std::function
    // throws.
    if (c.arrange) c.arrange(fixture);
    // Approval comes with the text "fine", yet the allowed rows that are asked expect no reason:
    // the text of an approval is not passed on to the hook. A deny row whose rule failed to apply
    // would turn into an allow here and be noticed.
    fixture.emitter.answer = [](const testing::EmittedEvent&) { return agents::ApprovalAnswer{true, "fine"}; };
    auto reply = fixture.decide(c.input);
    EXPECT_EQ(reply.permission_decision, c.expected.decision);
    EXPECT_EQ(reply.reason, c.expected.reason);
    EXPECT_EQ(fixture.emitter.named(kToolApprovalRequestEvent).size(), c.expected.asked ? 1u : 0u);
  }
}

TEST(ToolDecisionTest, AQuestionCarriesTheCallAndIsRememberedAsPrompted) {
  DecisionFixture fixture;
  fixture.add_live("s1");
  fixture.emitter.answer = [](const testing::EmittedEvent&) { return agents::ApprovalAnswer{false, std::nullopt}; };
  HookInput input = hook("s1", "Bash");
  input.tool_input = json::Value(json::Object{{"command", json::Value("ls")}});
  auto reply = fixture.decide(input);
  EXPECT_EQ(reply.permission_decision, "deny");
  EXPECT_EQ(reply.reason, std::nullopt);  // a denial without reason stays without
  auto asked = fixture.emitter.named(kToolApprovalRequestEvent);
  ASSERT_EQ(asked.size(), 1u);
  auto request = json::decode_text<agents::ToolApprovalRequest>(asked[0].payload);
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(ids::is_lowercase_uuid(request->request_id));
  EXPECT_EQ(request->brindle_session_id, "s1");
  EXPECT_EQ(request->tool_name, "Bash");
  EXPECT_EQ(json::encode_text(request->tool_input), R"({"command":"ls"})");
  // The prompt is remembered although the user denied it; the history records that the tool was
  // asked about, not how the question ended.
  EXPECT_TRUE(fixture.services.broker->was_tool_prompted("s1", "Bash"));
  EXPECT_EQ(fixture.services.broker->pending_count(), 0u);
  // An answered question needs no dismissal. The dismiss event is for questions that end while
  // still on display, as the expiry and cancellation cases show.
  EXPECT_TRUE(fixture.emitter.named(kToolApprovalDismissEvent).empty());
}

TEST(ToolDecisionTest, AnUnresolvedSessionIsAskedAsUnknown) {
  DecisionFixture fixture;
  fixture.emitter.answer = [](const testing::EmittedEvent&) { return agents::ApprovalAnswer{true, {}}; };
  // With no session id the request still has to name one, so it carries "unknown". The unset tool
  // input is written as an explicit null rather than left out of the payload.
  fixture.decide(hook(std::nullopt, "Bash"));
  auto asked = fixture.emitter.named(kToolApprovalRequestEvent);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].payload.find(R"("brindleSessionId":"unknown")"), std::string::npos);
  EXPECT_NE(asked[0].payload.find(R"("toolInput":null)"), std::string::npos);
}

TEST(ToolDecisionTest, UnansweredQuestionsExpireAndDroppedOnesAreCancelled) {
  {
    DecisionFixture fixture;
    fixture.add_live("s1");
    // No answer callback is set, so the fixture's 50 ms wait runs out and the request must be
    // withdrawn from the broker.
    auto reply = fixture.decide(hook("s1", "Bash"));
    EXPECT_EQ(reply.reason, "Approval timed out");
    auto dismissed = fixture.emitter.named(kToolApprovalDismissEvent);
    ASSERT_EQ(dismissed.size(), 1u);
    // The message is fixed text: it speaks of 5 minutes even though this wait was 50 ms, so
    // changing approval_wait does not change the wording.
    EXPECT_NE(dismissed[0].payload.find(
                  R"("reason":"Bash expired after 5 minutes without an answer and was denied.")"),
              std::string::npos);
    EXPECT_EQ(fixture.services.broker->pending_count(), 0u);
  }
  {
    DecisionFixture fixture;
    fixture.add_live("s1");
    // The answering side takes the request out and drops it unanswered.
    fixture.emitter.answer = [&](const testing::EmittedEvent& event) -> std::optional<agents::ApprovalAnswer> {
      auto id = *json::parse(event.payload)->find("requestId")->as_string();
      fixture.services.broker->remove_pending(id);
      // Returning nothing keeps emit() from resolving the id that was just removed. The decision
      // then ends as cancelled, with its own reason and dismissal text, and not as timed out.
      return std::nullopt;
    };
    auto reply = fixture.decide(hook("s1", "Write"));
    EXPECT_EQ(reply.reason, "Approval cancelled");
    auto dismissed = fixture.emitter.named(kToolApprovalDismissEvent);
    ASSERT_EQ(dismissed.size(), 1u);
    EXPECT_NE(dismissed[0].payload.find(R"("reason":"Write was cancelled before you answered.")"), std::string::npos);
  }
  {
    DecisionFixture fixture;
    // The request is registered before it is shown, so a failed emit has to take it back;
    // otherwise pending_count() would stay at 1.
    fixture.emitter.fail = true;
    auto reply = fixture.decide(hook("s1", "Bash"));
    EXPECT_EQ(reply.reason, "Failed to show approval dialog");
    EXPECT_EQ(fixture.services.broker->pending_count(), 0u);
  }
}

TEST(ToolDecisionTest, ShownQuestionsAndTheirDismissalsAreOfferedOnTheRemoteBus) {
  DecisionFixture fixture;
  // The bus and its subscription must exist before the first decision, so that the receiver is
  // there when the question is offered.
  fixture.app_state->remote_bus = std::make_shared<agents::RemoteEventBus>();
  auto receiver = fixture.app_state->remote_bus->subscribe();
  fixture.add_live("s1");
  (void)fixture.decide(hook("s1", "Bash"));  // unanswered: asked, then dismissed
  fixture.emitter.fail = true;               // never shown: offered to nobody
  (void)fixture.decide(hook("s1", "Bash"));

  std::vector<agents::RemoteBusMessage> messages;
  // Drains the receiver until try_recv yields something other than a message, whatever the reason.
  // Two decisions ran, but the second was never shown, so exactly one request and one dismissal
  // are expected.
  for (auto next = receiver.try_recv(); std::holds_alternative<agents::RemoteBusMessage>(next);
       next = receiver.try_recv()) {
    messages.push_back(std::get<agents::RemoteBusMessage>(std::move(next)));
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].channel, kToolApprovalRequestEvent);
  // Index 0 is the shown question, as the failed emit recorded nothing. Both sides are compared as
  // encoded text, so the bus and the window must agree down to key order.
  EXPECT_EQ(json::encode_text(messages[0].payload), fixture.emitter.named(kToolApprovalRequestEvent).at(0).payload);
  EXPECT_EQ(messages[1].channel, kToolApprovalDismissEvent);
  EXPECT_EQ(json::encode_text(messages[1].payload), fixture.emitter.named(kToolApprovalDismissEvent).at(0).payload);
}

TEST(ToolDecisionTest, ModeSwitchesFollowTheAgent) {
  DecisionFixture fixture;
  fixture.add_live("s1");
  EXPECT_TRUE(fixture.decide(hook("s1", "EnterPlanMode")).allowed());
  // "s1" had no mode entry before, so at() also proves that the switch created one; it would throw
  // if the entry were absent.
  EXPECT_EQ(fixture.app_state->session_modes.lock()->at("s1"), PermissionMode::kPlan);
  auto changed = fixture.emitter.named(kSessionModeChangedEvent);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, R"({"sessionId":"s1","mode":"plan"})");

  // A session that cannot be resolved is allowed and nothing is emitted.
  EXPECT_TRUE(fixture.decide(hook("nobody", "ExitPlanMode")).allowed());
  // Still the single event from EnterPlanMode: the second decision added none.
  EXPECT_EQ(fixture.emitter.named(kSessionModeChangedEvent).size(), 1u);
}

TEST(ToolDecisionTest, PrivateReviewAndManagedPolicySettleBeforeReadOnlyTools) {
  DecisionFixture fixture;
  // Covers the three results a lookup can give: an error, a binding and no binding. The sessions
  // that reach the managed policy below need the empty one.
  fixture.services.review_lookup = [](const std::string& session)
      -> Result<std::optional<ReviewEventBinding>, std::string> {
    if (session == "broken") return qz::fail(std::string("Review event registry is unavailable"));
    if (session == "reviewer") return std::optional<ReviewEventBinding>(ReviewEventBinding{"/nonexistent-snapshot", "a", "b", "c"});
    return std::optional<ReviewEventBinding>();
  };
  fixture.services.managed_policy = [](agents::AppState&, const std::string& session, const std::string&,
                                       const json::Value*) -> boost::asio::awaitable<ManagedVerdict> {
    if (session == "managed") co_return ManagedVerdict{ManagedVerdict::Kind::kDenied, std::nullopt, "Not in this step"};
    // The detail "store closed" does not reach the hook, which gets a fixed sentence instead; the
    // same holds for the registry error above. The text of a kDenied verdict, in contrast, is
    // handed on word for word.
    if (session == "unverifiable") co_return ManagedVerdict{ManagedVerdict::Kind::kError, std::nullopt, "store closed"};
    co_return ManagedVerdict{};
  };
  // Read and Grep are used on purpose: were the read-only allowance consulted first, Read would be
  // allowed and carry no reason.
  EXPECT_EQ(fixture.decide(hook("broken", "Read")).reason, "Private review policy could not be verified");
  EXPECT_EQ(fixture.decide(hook("reviewer", "Grep")).reason,
            "Tool `Grep` is outside the private review read-only capability");
  EXPECT_EQ(fixture.decide(hook("managed", "Read")).reason, "Not in this step");
  EXPECT_EQ(fixture.decide(hook("unverifiable", "Read")).reason,
            "Managed session permission policy could not be verified");
}

TEST(ToolDecisionTest, PromptedToolHistoryKeepsTheNewestFiftyPerSession) {
  agents::ApprovalBroker broker;
  // Counts from 0 to 50 inclusive, which is 51 names for a limit of 50: Tool0 is pushed out, while
  // Tool1 to Tool50 remain.
  for (int i = 0; i <= 50; ++i) broker.record_prompted_tool("s1", "Tool" + std::to_string(i));
  EXPECT_FALSE(broker.was_tool_prompted("s1", "Tool0"));
  EXPECT_TRUE(broker.was_tool_prompted("s1", "Tool1"));
  EXPECT_TRUE(broker.was_tool_prompted("s1", "Tool50"));
  EXPECT_FALSE(broker.was_tool_prompted("s2", "Tool50"));
  broker.clear_prompted_tools("s1");
  EXPECT_FALSE(broker.was_tool_prompted("s1", "Tool50"));

  broker.set_response_only("s1", true);
  // Set twice and cleared once: response-only is a flag per session, not a count, so a single
  // clear is enough.
  broker.set_response_only("s1", true);
  broker.set_response_only("s1", false);
  EXPECT_FALSE(broker.is_response_only("s1"));
}

}  // namespace
}  // namespace qz::approval_server
