/*
 * Delivers a user's answer to a waiting agent by one of two routes. The session guard runs first,
 * then the delivery under the live-agent lock. The delivery offers structured answers to the agent
 * and, if the agent does not take them, releases the parked hook call. Its boolean tells the
 * caller whether the matter is closed or the free text must still go out as a prompt, which
 * happens once the lock is released.
 */
#include "session_flows/prompt/question_answer.hpp"

#include <fmt/format.h>

#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "session_flows/control/agent_round_trip.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/prompt/prompt_dispatch.hpp"
#include "sessions/orchestration_ownership.hpp"

namespace qz::session_flows {
namespace question_answer_detail {

constexpr const char* kSessionTarget = "quillarbor_lib::commands::session";

// Steps 3 to 6 under the live-agent table. Success: the agent took the
// structured answers (true), or the answer is still to be sent as a prompt
// (false).
boost::asio::awaitable<Result<bool, std::string>> deliver_question_answer(agents::AppState& state,
                                                                         ApprovalDecisionLedger& ledger,
                                                                         const QuestionAnswer& answer) {
  // Read first: the live record's lock is never taken under the agents'.
  const auto live = copy_live_record(state, answer.session_id);
  // The guard lives until this coroutine ends, which keeps the agent reference below valid across
  // the awaited round trip.
  auto live_agents = co_await state.live_agents.lock();
  // Must come before the look-up below, whose iterator is dereferenced without a test for a
  // missing session.
  QZ_CO_TRY_VOID(check_agent_present(*live_agents, answer.session_id, live));
  agents::AgentSession& agent = *live_agents->find(answer.session_id)->second;

  if (answer.structured_answers) {
    auto call = agent.respond_to_approval(answer.request_id, true, structured_answers_payload(*answer.structured_answers));
    auto bounded = await_agent_round_trip(std::move(call), "respond_to_approval");
    auto handled = co_await std::move(bounded);
    if (!handled.has_value()) co_return fail("respond_to_approval failed: " + handled.error().display());
    // True means the agent owned the request and is done with it. False is no error: control falls
    // through to the hook route, as it does when no structured answers were given.
    if (*handled) co_return true;
    QZ_LOG_WARN(kSessionTarget,
                "[submit_question_answer] structured-answer request_id={} not on Codex handle \xE2\x80\x94 falling "
                "through to Claude path",
                answer.request_id);
  }

  // The decision only approves the call; the answer text is not part of it and follows as a
  // prompt.
  const ToolApprovalAnswer decision{answer.request_id, true, std::nullopt};
  auto released = deliver_to_hook_waiter(state, ledger, decision, answer.session_id);
  if (!released.has_value()) {
    co_return fail(fmt::format("Failed to release question approval {}: {}", answer.request_id, released.error()));
  }
  // A missing waiter is logged but not treated as a failure, so the user's text still reaches the
  // session as a prompt.
  if (*released == HookWaiterDelivery::kNoWaiter) {
    QZ_LOG_WARN(kSessionTarget,
                "[submit_question_answer] No pending approval for request_id={} (hook may have already timed out)",
                answer.request_id);
  }
  co_return false;
}

}  // namespace question_answer_detail

json::Value structured_answers_payload(const json::Value& structured) {
  const json::Object* members = structured.as_object();
  if (members == nullptr) return structured;
  json::Object wrapped;
  wrapped.reserve(members->size());
  // For example, {"q1": "yes", "q2": ["a"]} becomes {"q1": {"answers": "yes"}, "q2": {"answers":
  // ["a"]}}.
  for (const auto& [key, value] : *members) wrapped.append_unchecked(key, json::Object{{"answers", value}});
  return wrapped;
}

boost::asio::awaitable<Result<void, std::string>> submit_question_answer(agents::AppState& state,
                                                                        team::TeamRegistry& teams,
                                                                        ApprovalDecisionLedger& ledger,
                                                                        QuestionAnswer answer) {
  using namespace question_answer_detail;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, answer.session_id,
                                                                         "sent a renderer question answer"));
  QZ_LOG_INFO(kSessionTarget, "[submit_question_answer] session_id={}, request_id={}, answer_len={}, has_structured={}",
              answer.session_id, answer.request_id, answer.answer.size(), answer.structured_answers.has_value());
  // The delivery holds a reference to answer, which lives in this coroutine's frame. Its strings
  // may therefore be moved into the prompt only after the delivery has been awaited.
  auto delivering = deliver_question_answer(state, ledger, answer);
  // A failed delivery returns here, so no prompt is sent for it.
  QZ_CO_TRY(bool taken_by_agent, co_await std::move(delivering));
  if (taken_by_agent) co_return Result<void, std::string>{};
  SessionPromptRequest prompt{std::move(answer.session_id), std::move(answer.answer), std::nullopt, true};
  auto sending = send_session_prompt(state, teams, std::move(prompt));
  co_return co_await std::move(sending);
}

}  // namespace qz::session_flows
