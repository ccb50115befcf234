/*
 * Builds the table that binds command names to the handlers for session settings, such as effort,
 * model, mode, goal and the Codex options. Each binding pairs a handler with descriptors that say
 * where its parameters come from: shared application state or a named request argument. The
 * handlers are bound directly except for question answers, which pass through a small adapter that
 * packs loose arguments into one struct. No setting is changed while the table is built.
 */
#include "commands/session/session_settings_commands.hpp"

#include "agents/claude_code/session/app_state.hpp"
#include "session_flows/control/codex_session_commands.hpp"
#include "session_flows/prompt/question_answer.hpp"
#include "session_flows/control/session_mode_commands.hpp"
#include "session_flows/control/session_settings.hpp"
#include "session_flows/close/stale_close.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "ipc/command.hpp"
#include "team/team_registry.hpp"

namespace qz::commands {
namespace session_settings_commands_detail {

// Adapts the flat argument list of the command to the single QuestionAnswer that
// submit_question_answer takes. The strings are taken by value, so they live in the coroutine's
// own frame, while state, teams and ledger are references that must outlive the whole await.
boost::asio::awaitable<Result<void, std::string>> submit_question_answer_command(
    agents::AppState& state, team::TeamRegistry& teams, ApprovalDecisionLedger& ledger, std::string session_id,
    std::string request_id, std::string answer, std::optional<json::Value> structured_answers) {
  // Filled by position. The first three values are all strings, so swapping two of them would
  // still compile and send, for example, the answer text as the request id.
  QuestionAnswer question{std::move(session_id), std::move(request_id), std::move(answer),
                          std::move(structured_answers)};
  co_return co_await submit_question_answer(state, teams, ledger, std::move(question));
}

}  // namespace session_settings_commands_detail

// Within each binding the descriptors stand in the order of the handler's parameters, so a change
// to a handler's signature has to be mirrored here. For submit_question_answer that is state, team
// registry, ledger, session id, request id, answer, then the optional structured answers.
std::vector<ipc::CommandBinding> session_settings_commands() {
  using namespace session_settings_commands_detail;
  const auto state = ipc::state<agents::AppState>("state");
  // Every command in this table names its session with this same key, so renaming it changes the
  // request format of all of them.
  const auto session_id = ipc::arg<std::string>("sessionId");
  // Shared by the response-only, multi-agent and plan-mode switches. The auto-continue and pinned
  // commands are boolean too but use keys of their own.
  const auto enabled = ipc::arg<bool>("enabled");
  return {
      ipc::command("set_session_effort", &set_session_effort, state, session_id, ipc::arg<std::string>("effort")),
      ipc::command("set_session_model", &set_session_model, state, session_id, ipc::arg<std::string>("model")),
      ipc::command("mark_session_seen", &mark_session_seen, state, session_id, ipc::arg<std::string>("seenAt")),
      ipc::command("mark_session_finished", &mark_session_finished, state, session_id,
                   ipc::arg<std::string>("finishedAt")),
      ipc::command("set_session_auto_continue", &set_session_auto_continue, state, session_id,
                   ipc::arg<bool>("autoContinue")),
      ipc::command("set_session_pinned", &set_session_pinned, state, session_id, ipc::arg<bool>("isPinned")),
      ipc::command("set_session_goal", &set_session_goal, state, session_id,
                   ipc::optional_arg<std::string>("summary"), ipc::arg<bool>("pinned")),
      ipc::command("refine_session_goal_if_unpinned", &refine_session_goal_if_unpinned, state, session_id,
                   ipc::optional_arg<std::string>("summary")),
      ipc::command("rename_session", &rename_session, state, session_id, ipc::arg<std::string>("newName")),
      ipc::command("set_session_mode", &set_session_mode, state, session_id, ipc::arg<agents::PermissionMode>("mode"),
                   ipc::optional_arg<bool>("requireControlAck")),
      ipc::command("sync_session_mode", &sync_session_mode, state, session_id,
                   ipc::arg<agents::PermissionMode>("mode")),
      ipc::command("set_session_response_only", &set_session_response_only, state, session_id, enabled),
      ipc::command("set_codex_service_tier", &set_codex_service_tier, state, session_id,
                   ipc::optional_arg<std::string>("serviceTier")),
      ipc::command("set_codex_multi_agent", &set_codex_multi_agent, state, session_id, enabled),
      ipc::command("set_codex_plan_mode", &set_codex_plan_mode, state, session_id, enabled),
      ipc::command("set_codex_policy", &set_codex_policy, state, session_id,
                   ipc::arg<settings::CodexSessionPolicy>("policy")),
      ipc::command("reset_codex_thread", &reset_codex_thread, state, session_id),
      ipc::command("mark_codex_compaction_failed", &mark_codex_compaction_failed, state, session_id),
      ipc::command("is_codex_compaction_failed", &is_codex_compaction_failed, state, session_id),
      ipc::command("submit_question_answer", &submit_question_answer_command, state,
                   ipc::state<team::TeamRegistry>("teamRegistry"), ipc::state<ApprovalDecisionLedger>("ledger"),
                   session_id, ipc::arg<std::string>("requestId"), ipc::arg<std::string>("answer"),
                   ipc::optional_arg<json::Value>("structuredAnswers")),
      ipc::command("mark_session_closed_if_stale", &mark_session_closed_if_stale, state, session_id,
                   ipc::arg<std::string>("closedAt")),
  };
}

}  // namespace qz::commands
