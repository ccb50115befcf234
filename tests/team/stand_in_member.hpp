/*
 * Scripts a fake Codex session at construction: the Probe value fixes the answer to the idle
 * probe, and switch_fails that of the multi-agent switch. Each override returns a task made by a
 * static coroutine, while switched_to keeps the last value asked for.
 */
#pragma once
// A member agent for the Team tests whose idle probe answers as told
// (idle, busy, failing, never, or not offered) and whose multi-agent switch
// may be made to fail.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "support/fake_agent_session.hpp"

namespace qz::team::testing {

// kNone offers no probe at all, whereas kFails offers one that ends in an error.
enum class Probe { kNone, kIdle, kBusy, kFails, kHangs };

class StandInMember : public qz::testing::FakeAgentSession {
 public:
  StandInMember(std::string id, Probe probe, bool switch_fails = false)
      : FakeAgentSession(agents::AgentId::kCodex, std::move(id)), probe_(probe), switch_fails_(switch_fails) {}

  std::optional<agents::DetachedAgentTask<bool>> probe_recovery_occupancy() override {
    if (probe_ == Probe::kNone) return std::nullopt;
    return answer(probe_);
  }
  std::optional<agents::DetachedAgentTask<>> set_codex_multi_agent_detached(bool enabled) override {
    // Noted before the answer is made, so a test sees the request even when the switch fails.
    switched_to = enabled;
    return switch_answer(switch_fails_);
  }
  std::optional<bool> switched_to;

 private:
  // Static, with its setting passed by value, so a detached task does not read a member that may
  // be gone.
  static agents::DetachedAgentTask<bool> answer(Probe probe) {
    if (probe == Probe::kHangs) {
      // An hour outlasts a test's own deadline and so stands for no answer.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (probe == Probe::kFails) co_return fail(agents::AgentError::send_failed("pipe closed"));
    co_return probe == Probe::kIdle;
  }
  static agents::DetachedAgentTask<> switch_answer(bool fails) {
    if (fails) co_return fail(agents::AgentError::send_failed("no thread"));
    co_return Result<void, agents::AgentError>{};
  }
  Probe probe_;
  bool switch_fails_;
};

}  // namespace qz::team::testing
