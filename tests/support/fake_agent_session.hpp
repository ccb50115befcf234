#pragma once
// FakeAgentSession: an AgentSession whose family operations do nothing (they
// succeed, or refuse with SendFailed "fake agent" where a value is owed), so
// a test overrides only what it looks at. The interface's own defaults stay
// in place.

#include "agents/agent_session.hpp"

namespace qz::testing {

class FakeAgentSession : public agents::AgentSession {
 public:
  explicit FakeAgentSession(agents::AgentId agent = agents::AgentId::kClaudeCode, std::string session_id = "fake")
      : agent_(agent), session_id_(std::move(session_id)) {}

  [[nodiscard]] agents::AgentId agent_id() const override { return agent_; }
  [[nodiscard]] const std::string& session_id() const override { return session_id_; }
  [[nodiscard]] bool is_running() const override { return true; }
  agents::AgentTask<> send_prompt(std::string) override { co_return Result<void, agents::AgentError>{}; }
  agents::AgentTask<> send_tool_result(std::string, bool) override { co_return Result<void, agents::AgentError>{}; }
  agents::AgentTask<std::string> send_control_request(agents::ControlRequest) override {
    co_return fail(agents::AgentError::send_failed("fake agent"));
  }
  agents::AgentTask<> apply_mode(agents::SessionMode) override { co_return Result<void, agents::AgentError>{}; }
  agents::AgentTask<> interrupt() override { co_return Result<void, agents::AgentError>{}; }
  agents::AgentTask<> send_prompt_before_deadline(std::string, std::int64_t) override {
    co_return Result<void, agents::AgentError>{};
  }
  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    return fail(agents::AgentError::send_failed("fake agent"));
  }
  [[nodiscard]] std::string process_generation() const override { return "fake-generation"; }
  boost::asio::awaitable<void> shutdown() override { co_return; }

 private:
  agents::AgentId agent_;
  std::string session_id_;
};

}  // namespace qz::testing
