#pragma once
// submit_question_answer: the user's answer to a question an agent asked.
// Structured answers are first offered to the session's agent as the answer
// to its own pending request (Codex, ACP agents); when the agent does not
// own the request, or there are none, the Claude Code hook call parked for
// this session under the request id is approved, and the free-text answer
// is sent to the session as a new prompt, without added context.
//
// Only a hook call recorded for `sessionId` is released: a request of
// another session is treated as absent (logged, not released), so one
// session's answer can never approve another session's tool call.
//
// Holds the live-agent table from the look-up until the hook call was
// released; the agent's answer to the structured answers is awaited under
// it for at most 30 s. The prompt is sent after the table was let go.
// Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}
namespace qz::team {
class TeamRegistry;
}

namespace qz::session_flows {

class ApprovalDecisionLedger;

struct QuestionAnswer {
  std::string session_id;
  std::string request_id;
  std::string answer;
  // Absent or null: none.
  std::optional<json::Value> structured_answers = {};
};

// An object's members each wrapped as {"answers": value}, in order; any
// other JSON value unchanged.
[[nodiscard]] json::Value structured_answers_payload(const json::Value& structured);

// Failures: the guard's text or refusal ("... cannot be sent a renderer
// question answer ..."), "Session not found: {id}", "Process not running
// for session: {id}", "respond_to_approval failed: {agent error}", "Failed
// to release question approval {request}: {agent error}", or the prompt's
// own failure.
boost::asio::awaitable<Result<void, std::string>> submit_question_answer(agents::AppState& state,
                                                                        team::TeamRegistry& teams,
                                                                        ApprovalDecisionLedger& ledger,
                                                                        QuestionAnswer answer);

}  // namespace qz::session_flows
