// The permission chain of an ACP session: which step answers a request, the
// pending map that decides who answers a request put to the user (user,
// timer, cancellation), and the delivered-decisions ledger.

#include "agents/acp/acp_permissions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/notify.hpp"
#include "support/block_on.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// allow_always stands before allow_once, yet the expected answers select "yes": the option is
// picked by its kind, not its position.
constexpr std::string_view kOptions =
    R"([{"kind":"allow_always","optionId":"aa"},{"kind":"allow_once","optionId":"yes"},{"kind":"reject_once","optionId":"no"}])";
const std::string kAllowed = R"({"outcome":{"outcome":"selected","optionId":"yes"}})";
const std::string kDenied = R"({"outcome":{"outcome":"selected","optionId":"no"}})";
const std::string kCancelled = R"({"outcome":{"outcome":"cancelled"}})";

// Joins strings into the request text, so kind and title must need no JSON escaping. An empty kind
// leaves the field out: params("", "Write") gives a toolCall with only title and rawInput.
std::string params(std::string_view kind, std::string_view title, std::string_view options = kOptions,
                   std::string_view raw_input = R"({"command":"ls"})") {
  std::string call = R"({"title":")" + std::string(title) + R"(")";
  if (!kind.empty()) call += R"(,"kind":")" + std::string(kind) + R"(")";
  call += R"(,"rawInput":)" + std::string(raw_input) + "}";
  return R"({"sessionId":"acp-1","toolCall":)" + call + R"(,"options":)" + std::string(options) + "}";
}

// Collects what the bridge sends out. Service callbacks can run on runtime threads while the test
// reads, so the callbacks and the reading helpers take the mutex. The callbacks share ownership,
// so the recorder lives as long as they do.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> replies;  // "<id>:<result>"
  std::vector<std::string> events;   // "<name> <payload>"
  bool emit_fails = false;
  bool respond_fails = false;
};

// Builds bridges on test services and drives them from the test thread. The members are public
// because lambdas in the derived test classes reach them through a reference to this class, where
// protected access would not compile.
class AcpPermissionBridgeTest : public ::testing::Test {
  public:
  // Takes state_ and policy_ as they are now, so a test that replaces either must do so before
  // this call. response_only_ is instead read through this at each query.
  std::shared_ptr<AcpPermissionBridge> make_bridge(AgentId agent = AgentId::kOpenCode, bool private_review = false) {
    AcpBridgeServices services;
    services.respond = [rec = recorder_](const rpc::RpcRequestId& id, json::Value result) -> Result<void, std::string> {
      std::lock_guard lock(rec->mutex);
      if (rec->respond_fails) return fail(std::string("transport closed before send"));
      rec->replies.push_back(std::to_string(std::get<std::int64_t>(id)) + ":" + json::to_string(result));
      return {};
    };
    services.emit = [rec = recorder_](std::string_view name, json::Value payload) {
      std::lock_guard lock(rec->mutex);
      if (rec->emit_fails) return false;
      rec->events.push_back(std::string(name) + " " + json::to_string(payload));
      return true;
    };
    services.is_response_only = [this](const std::string&) { return response_only_; };
    // Returning a text refuses the command, std::nullopt lets it through. It takes a single
    // string, so for an array command the bridge must turn the array into text first.
    services.deploy_guard = [](const std::string&, const std::string& command) -> std::optional<std::string> {
      if (command.find("deploy") != std::string::npos) return std::string("deploys run after the merge");
      return std::nullopt;
    };
    services.project_context_auto_approve = [] { return true; };
    // Ignores the duration and waits for timer_ instead, so the tests decide when the time-out
    // comes. An aborted wait is caught and ends like an elapsed one.
    services.sleep = [timer = timer_](std::chrono::seconds) -> boost::asio::awaitable<void> {
      try {
        co_await timer->notified();
      } catch (const boost::system::system_error&) {
      }
    };
    services.now_ms = [] { return std::int64_t{1000}; };
    services.managed_policy = policy_;
    return std::make_shared<AcpPermissionBridge>("s1", agent, state_, std::move(services), private_review);
  }

  // Blocks until the request is handled. For a request put to the user that means until it is
  // pending, not until it is answered, so the tests can look at pending_ids() right after.
  void handle(const std::shared_ptr<AcpPermissionBridge>& bridge, std::int64_t id, const std::string& text) {
    qz::testing::block_on(runtime_->executor(), bridge->handle_permission_request(rpc::RpcRequestId(id), *json::parse(text)));
  }
  std::vector<std::string> replies() {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->replies;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->events;
  }
  std::vector<std::string> pending_ids() {
    std::vector<std::string> ids;
    auto state = state_->lock();
    for (const auto& [id, entry] : state->pending_approvals) ids.push_back(id);
    return ids;
  }
  // Lets the timers fire and waits until `count` replies were recorded.
  void fire_timers_until(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replies().size() < count && std::chrono::steady_clock::now() < give_up) {
      // Repeated, so it does not matter whether the timer coroutine is already waiting at the
      // first wake-up.
      timer_->notify_waiters();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<sync::Notify> timer_ = std::make_shared<sync::Notify>();
  AcpSharedState state_ = std::make_shared<sync::Guarded<AcpSessionState>>();
  bool response_only_ = false;
  decltype(AcpBridgeServices::managed_policy) policy_;
  // Declared last and so destroyed first, before the members its coroutines use.
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
};

TEST_F(AcpPermissionBridgeTest, PolicyStepsAnswerInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(AcpPermissionBridgeTest&)> setup;
    std::string params;
    std::string reply;
  };
  auto mode = [](PermissionMode m) {
    return [m](AcpPermissionBridgeTest& t) { t.state_->lock()->permission_mode = m; };
  };
  auto helper = [](AcpPermissionBridgeTest& t) { t.state_->lock()->read_only_helper = true; };
  auto nothing = [](AcpPermissionBridgeTest&) {};
  // Several cases depend on the order of steps. A read without a mode is allowed, yet the
  // response-only step denies it first. The read-only helper goes by the kind: the title "Read"
  // with an unknown kind is denied. The project-context title has spaces around it and still
  // matches. Bypass mode allows even an unknown kind and title.
  const std::vector<Case> cases = {
      {"empty options", nothing, params("read", "f", "[]"), kCancelled},
      {"response-only Read", [](AcpPermissionBridgeTest& t) { t.response_only_ = true; }, params("read", "f"), kDenied},
      {"helper Read", helper, params("read", "f"), kAllowed},
      {"helper Bash", helper, params("execute", "ls"), kDenied},
      {"helper title Read", helper, params("mcp_thing", "Read"), kDenied},
      {"own project context",
       [](AcpPermissionBridgeTest& t) {
         t.state_->lock()->project_context_mcp = AcpMcpServer{"quillarbor_project_context", "http://127.0.0.1:9/pc-mcp/c"};
       },
       params("other", " mcp__quillarbor_project_context__query "), kAllowed},
      {"deploy guard", nothing, params("execute", "d", kOptions, R"({"command":"make deploy"})"), kDenied},
      {"deploy guard array", nothing, params("execute", "d", kOptions, R"({"command":["make","deploy"]})"), kDenied},
      {"plan Edit", mode(PermissionMode::kPlan), params("edit", "e"), kAllowed},
      {"normal Grep", mode(PermissionMode::kNormal), params("search", "g"), kAllowed},
      {"no mode Read", nothing, params("read", "f"), kAllowed},
      {"bypass title", mode(PermissionMode::kBypassPermissions), params("x", "Anything"), kAllowed},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must precede the setup, which writes into this object, and make_bridge, which hands it to
    // the bridge.
    state_ = std::make_shared<sync::Guarded<AcpSessionState>>();
    response_only_ = false;
    recorder_->replies.clear();
    c.setup(*this);
    auto bridge = make_bridge();
    handle(bridge, ++id, c.params);
    EXPECT_THAT(replies(), ElementsAre(std::to_string(id) + ":" + c.reply));
    EXPECT_THAT(pending_ids(), IsEmpty());
  }
}

TEST_F(AcpPermissionBridgeTest, ToolsThePolicyDoesNotCoverAreAskedNeverAutoApprovedByTitle) {
  struct Case {
    std::optional<PermissionMode> mode;
    std::string params;
    // The name shown in the prompt: derived from the kind where that is known (execute gives
    // Bash), else taken from the title.
    std::string tool;
  };
  // The last two have an unknown or absent kind, so the title supplies the tool's name but brings
  // no approval with it. An edit is asked about in normal mode although plan mode allows it.
  const std::vector<Case> cases = {
      {PermissionMode::kPlan, params("execute", "ls"), "Bash"},
      {PermissionMode::kNormal, params("edit", "e"), "Edit"},
      {PermissionMode::kNormal, params("mcp_tool", "Read"), "Read"},
      {PermissionMode::kPlan, params("", "Write"), "Write"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    state_ = std::make_shared<sync::Guarded<AcpSessionState>>();
    state_->lock()->permission_mode = c.mode;
    recorder_->events.clear();
    auto bridge = make_bridge();
    handle(bridge, ++id, c.params);
    EXPECT_THAT(replies(), IsEmpty());
    ASSERT_EQ(pending_ids().size(), 1u);
    // Recorded events read "<name> <payload>", so the JSON starts after the first space.
    auto event = *json::parse(events().at(0).substr(events().at(0).find(' ') + 1));
    EXPECT_EQ(events().at(0).substr(0, events().at(0).find(' ')), "tool-approval-request");
    EXPECT_EQ(*event.find("toolName")->as_string(), c.tool);
    EXPECT_EQ(*event.find("requestId")->as_string(), pending_ids().at(0));
    EXPECT_EQ(*event.find("brindleSessionId")->as_string(), "s1");
  }
}

TEST_F(AcpPermissionBridgeTest, TheUsersAnswerIsDeliveredOnceAndTheLedgerJudgesRepeats) {
  auto bridge = make_bridge();
  handle(bridge, 7, params("execute", "ls"));
  const std::string approval = pending_ids().at(0);
  auto deliver = [&](std::string id, bool approved) {
    return qz::testing::block_on(runtime_->executor(), bridge->deliver_approval_decision(std::move(id), approved));
  };
  // A failed send must leave the request pending, or the user's answer would be lost; the same
  // approval succeeds once sending works again.
  recorder_->respond_fails = true;
  auto refused = deliver(approval, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Send failed: OpenCode approval " + approval +
                " was not accepted by the provider channel: transport closed before send");
  EXPECT_EQ(pending_ids().size(), 1u);
  recorder_->respond_fails = false;
  EXPECT_EQ(deliver(approval, true).value(), true);
  // Repeating the same decision reports success without a second reply, a different one is an
  // error, and an unknown id yields false.
  EXPECT_EQ(deliver(approval, true).value(), true);
  auto other = deliver(approval, false);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().display(),
            "Protocol error: approval " + approval + " was already delivered with a different decision");
  EXPECT_EQ(deliver("unknown", true).value(), false);
  EXPECT_THAT(replies(), ElementsAre("7:" + kAllowed));
  // The timer finds nothing left and ends silently.
  for (int i = 0; i < 20; ++i) {
    timer_->notify_waiters();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(replies(), ElementsAre("7:" + kAllowed));
}

TEST_F(AcpPermissionBridgeTest, TheTimerDeniesDismissesAndNoticesTheSessionsOwnChat) {
  auto bridge = make_bridge(AgentId::kGrok);
  handle(bridge, 3, params("execute", "ls"));
  const std::string approval = pending_ids().at(0);
  fire_timers_until(1);
  EXPECT_THAT(replies(), ElementsAre("3:" + kDenied));
  // fire_timers_until waits only for the reply; the dismissal and the notice may still be on their
  // way. With the prompt they make three events.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (events().size() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto seen = events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], R"(tool-approval-dismiss {"requestId":")" + approval + R"(","brindleSessionId":"s1"})");
  EXPECT_EQ(seen[2],
            R"(grok-chat-s1 {"type":"session_notice","agent_id":"grok","session_id":"s1","message":"Tool approval timed out after 5 minutes and was denied. Send a new message to continue."})");
  // A late approval yields false like an unknown id, not the different-decision error, so the
  // time-out's denial does not count as a decision delivered by the user.
  EXPECT_EQ(qz::testing::block_on(runtime_->executor(), bridge->deliver_approval_decision(approval, true)).value(), false);
}

TEST_F(AcpPermissionBridgeTest, AFailedPromptDeniesAtOnceAndCancellationAnswersEveryPendingRequest) {
  auto bridge = make_bridge();
  // A prompt that could not be shown can get no answer, so the request is denied at once and not
  // left for the timer.
  recorder_->emit_fails = true;
  handle(bridge, 1, params("execute", "ls"));
  EXPECT_THAT(replies(), ElementsAre("1:" + kDenied));
  EXPECT_THAT(pending_ids(), IsEmpty());
  recorder_->emit_fails = false;
  handle(bridge, 2, params("execute", "ls"));
  handle(bridge, 3, params("edit", "e"));
  ASSERT_EQ(pending_ids().size(), 2u);
  bridge->cancel_pending_permissions();
  EXPECT_THAT(pending_ids(), IsEmpty());
  const auto seen = replies();
  // The first reply is the denial of request 1. The other two may come in either order, since
  // approvals are answered as the pending map yields them.
  EXPECT_THAT(std::vector<std::string>(seen.begin() + 1, seen.end()),
              ::testing::UnorderedElementsAre("2:" + kCancelled, "3:" + kCancelled));
  const auto seen_events = events();
  EXPECT_EQ(std::count_if(seen_events.begin(), seen_events.end(),
                          [](const std::string& e) { return e.starts_with("tool-approval-dismiss "); }),
            2);
}

TEST_F(AcpPermissionBridgeTest, PrivateReviewAndManagedPolicyDecideFirst) {
  auto review = make_bridge(AgentId::kOpenCode, true);
  // Works after make_bridge because the bridge shares state_. Bypass mode stays on for the whole
  // test, so the denials below overrule a mode that would allow the call.
  state_->lock()->permission_mode = PermissionMode::kBypassPermissions;
  handle(review, 1, params("read", "f"));
  using Kind = ManagedPermissionDecision::Kind;
  struct Case {
    ManagedPermissionDecision decision;
    std::string reply;
  };
  // An allowance carries its expiry in milliseconds, and now_ms stands at 1000: an expiry of 1000
  // has passed and is denied, 1001 still holds. An error denies just like a refusal.
  const std::vector<Case> cases = {
      {{Kind::kError, "db down", std::nullopt, nullptr}, kDenied},
      {{Kind::kDenied, "not yours", std::nullopt, nullptr}, kDenied},
      {{Kind::kAllowed, "", 1000, nullptr}, kDenied},
      {{Kind::kAllowed, "", 1001, nullptr}, kAllowed},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    policy_ = [decision = c.decision](const std::string&, const std::string&,
                                      const json::Value&) -> boost::asio::awaitable<ManagedPermissionDecision> {
      co_return decision;
    };
    // The policy must be assigned before make_bridge copies it. A coroutine lambda's captures stay
    // in the closure, not the coroutine, so the closure must outlive the call; the temporary
    // bridge lives until handle returns.
    handle(make_bridge(), ++id, params("read", "f"));
  }
  EXPECT_THAT(replies(), ElementsAre("1:" + kDenied, "2:" + kDenied, "3:" + kDenied, "4:" + kDenied, "5:" + kAllowed));
}

}  // namespace
}  // namespace qz::agents::acp
