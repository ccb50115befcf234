/*
 * Checks what an agent session answers when its family does not override an operation, and what
 * the adapter registry and the capability records hold. The session tests build one small session
 * class with different agent ids and run its coroutines to the end on a private io_context.
 * Refused operations must return an error whose text joins the agent's debug name to a fixed text
 * for the operation. The remaining tests go through the registered adapters and compare the
 * capability records with fixed values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "agents/agent_adapter.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

// Runs one coroutine to its end on the calling thread and returns its value. The context belongs
// to this call, so the task must not wait for work that another executor would have to deliver.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  // The optional lets T be a type without a default constructor; it stays empty until the
  // completion handler stores the value.
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    // An exception thrown by the task leaves through io.run() and so reaches the test that called
    // run_task.
    if (error) std::rethrow_exception(error);
    out.emplace(std::move(value));
  });
  // run() returns once the context has no work left, so the handler has already filled the
  // optional when it is read below.
  io.run();
  return std::move(*out);
}

// A family that supplies only the operations it must.
class ControlEcho final : public qz::testing::FakeAgentSession {
 public:
  using FakeAgentSession::FakeAgentSession;
  // Gives the same id for whatever request comes in, so a test can tell that a call ended up here.
  AgentTask<std::string> send_control_request(ControlRequest) override { co_return std::string("req_own"); }
};

TEST(AgentSessionDefaultsTest, RefusalsNameTheAgentAndTheFixedOperationText) {
  // The UTF-8 bytes of the em dash, which the expected texts contain.
  const std::string dash = "\xE2\x80\x94";
  // The three sessions share one class and differ only in agent id, so the two set_effort rows
  // below must give the same text apart from the name, OpenCode or ClaudeCode.
  ControlEcho claude(AgentId::kClaudeCode);
  ControlEcho open_code(AgentId::kOpenCode);
  ControlEcho codex(AgentId::kCodex);
  struct Case {
    AgentSession* agent;
    // Each row starts its operation through the base class reference, so the call goes through
    // virtual dispatch as it would for a real session.
    std::function<AgentTask<>(AgentSession&)> call;
    std::string text;
  } cases[] = {
      {&open_code, [](AgentSession& a) { return a.set_effort("high"); },
       "Capability not supported by OpenCode: set_effort (default impl " + dash + " Claude --effort is spawn-time only)"},
      {&claude, [](AgentSession& a) { return a.set_effort("high"); },
       "Capability not supported by ClaudeCode: set_effort (default impl " + dash + " Claude --effort is spawn-time only)"},
      {&codex, [](AgentSession& a) { return a.set_model("m"); },
       "Capability not supported by Codex: set_model (default impl " + dash + " negotiated over the control channel)"},
      {&claude, [](AgentSession& a) { return a.initialize_capabilities(); },
       "Capability not supported by ClaudeCode: initialize_capabilities (default impl " + dash +
           " control-request path instead)"},
      {&claude, [](AgentSession& a) { return a.set_codex_policy({}); },
       "Capability not supported by ClaudeCode: set_codex_policy (default impl)"},
      {&open_code, [](AgentSession& a) { return a.set_codex_plan_mode(true); },
       "Capability not supported by OpenCode: set_codex_plan_mode (default impl " + dash + " Codex only)"},
      {&open_code, [](AgentSession& a) { return a.set_codex_multi_agent(true); },
       "Capability not supported by OpenCode: set_codex_multi_agent (default impl " + dash + " Codex only)"},
      {&open_code, [](AgentSession& a) { return a.set_codex_service_tier(std::nullopt); },
       "Capability not supported by OpenCode: set_codex_service_tier (default impl " + dash + " Codex only)"},
      {&claude,
       [](AgentSession& a) -> AgentTask<> {
         // reset_thread has a result type of its own, so this coroutine passes on its error and
         // drops its value to fit the column type. The lambda captures nothing, because a
         // coroutine would read captures from the closure object after suspending.
         auto reset = co_await a.reset_thread();
         if (!reset.has_value()) co_return fail(std::move(reset).error());
         co_return Result<void, AgentError>();
       },
       "Capability not supported by ClaudeCode: reset_thread (default impl " + dash + " Codex only)"},
  };
  for (auto& c : cases) {
    // The expected text is unique to its row and so also serves as the row's name in a failure.
    SCOPED_TRACE(c.text);
    auto result = run_task(c.call(*c.agent));
    // The assertion comes before error() is read, since a result that holds a value has no error;
    // a failure here ends the test without running the later rows.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.text);
  }
  auto approval = run_task(claude.respond_to_approval("r", true, std::nullopt));
  ASSERT_FALSE(approval.has_value());
  EXPECT_EQ(approval.error().display(), "Capability not supported by ClaudeCode: respond_to_approval (default impl)");
  auto rpc = run_task(claude.codex_rpc("thread/start", json::Value()));
  ASSERT_FALSE(rpc.has_value());
  EXPECT_EQ(rpc.error().display(), "Capability not supported by ClaudeCode: codex_rpc (default impl " + dash + " Codex only)");
}

TEST(AgentSessionDefaultsTest, ForwardingAndNotOffered) {
  ControlEcho codex(AgentId::kCodex);
  // The caller's id req_given does not come back: the answer is req_own, which shows that the call
  // was forwarded to send_control_request.
  EXPECT_THAT(run_task(codex.send_control_request_with_id(control_request::Interrupt{}, "req_given")),
              qz::testing::HasValue(std::string("req_own")));
  // These calls return an optional-like result directly, without run_task. Being empty means that
  // the session does not offer the operation, which a caller can see before there is any task to
  // await.
  EXPECT_FALSE(codex.begin_send_prompt("hello", std::nullopt).has_value());
  EXPECT_FALSE(codex.apply_mode_detached(SessionMode::kPlan).has_value());
  EXPECT_FALSE(codex.interrupt_detached().has_value());
  EXPECT_FALSE(codex.probe_recovery_occupancy().has_value());
  EXPECT_FALSE(codex.set_codex_policy_detached({}).has_value());
  EXPECT_FALSE(codex.set_codex_multi_agent_detached(true).has_value());
}

TEST(AgentRegistryTest, OneAdapterPerKindInRegistryOrder) {
  // ElementsAre also checks the order, so moving an entry in the registry fails here.
  EXPECT_THAT(registered_agent_ids(),
              ::testing::ElementsAre(AgentId::kClaudeCode, AgentId::kCodex, AgentId::kOpenCode, AgentId::kGrok));
  // Display names are separate from the debug names in the refusal texts: kCodex is OpenAI Codex
  // here but Codex there.
  const std::pair<AgentId, std::string_view> names[] = {{AgentId::kClaudeCode, "Claude Code"},
                                                         {AgentId::kCodex, "OpenAI Codex"},
                                                         {AgentId::kOpenCode, "OpenCode"},
                                                         {AgentId::kGrok, "Grok Build"}};
  for (const auto& [id, name] : names) {
    auto adapter = adapter_for(id);
    // Stops before the adapter is dereferenced if an id has no adapter.
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->agent_id(), id);
    EXPECT_EQ(adapter->capabilities().display_name, name);
    EXPECT_TRUE(adapter->mcp_exclusion_args(std::vector<std::string>{"stdio:x"}).empty());
    EXPECT_FALSE(run_task(adapter->detect_version()).has_value());
  }
  EXPECT_TRUE(adapter_for(AgentId::kGrok)->list_mcp_servers("/any").empty());
}

TEST(AgentCapabilitiesTest, ClaudeCodeRecordInDeclarationOrder) {
  // The whole record is compared as one string, so adding, renaming or moving a capability means
  // changing this text as well.
  EXPECT_EQ(capabilities_json(claude_code_capabilities()),
            "{\"agent_id\":\"claude_code\",\"display_name\":\"Claude Code\",\"supports_interrupt\":true,"
            "\"supports_set_model\":true,\"supports_initialize\":true,\"supports_set_permission_mode\":true,"
            "\"supports_resume_session\":true,\"supports_developer_instructions\":true,"
            "\"supports_thinking_blocks\":true,\"supports_subagents\":true,\"supports_tasks_protocol\":true,"
            "\"supports_external_approval_hook\":true,\"supports_protected_path_denials\":true,"
            "\"supports_raw_stream_log\":true,\"supports_project_doc_injection\":false,"
            "\"supports_sandbox_modes\":false,\"supports_approval_policy\":false,\"supports_session_mode\":true,"
            "\"supports_mcp_management\":true,\"supports_in_app_login\":true,\"supports_audit_patch_role\":true,"
            "\"supports_cost_reporting\":true,\"supports_usage_reporting\":true,\"supports_image_input\":true,"
            "\"supports_reject_with_feedback\":true,\"supports_cli_overlay\":true}");
  // The two ACP records differ in exactly four flags.
  const auto& o = acp_capabilities_for(AgentId::kOpenCode);
  const auto& g = acp_capabilities_for(AgentId::kGrok);
  EXPECT_FALSE(o.supports_set_model);
  EXPECT_TRUE(g.supports_set_model);
  // Together with supports_set_model these make up the four flags: Grok has the approval hook and
  // project document injection but no image input, and OpenCode is the reverse.
  EXPECT_TRUE(g.supports_external_approval_hook && g.supports_project_doc_injection && !g.supports_image_input);
  EXPECT_TRUE(!o.supports_external_approval_hook && !o.supports_project_doc_injection && o.supports_image_input);
}

}  // namespace
}  // namespace qz::agents
