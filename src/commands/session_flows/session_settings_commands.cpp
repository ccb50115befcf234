#include "commands/session_flows/session_settings_commands.hpp"

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "session_flows/close/stale_close.hpp"
#include "session_flows/control/codex_session_commands.hpp"
#include "session_flows/control/session_mode_commands.hpp"
#include "session_flows/control/session_settings.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/prompt/question_answer.hpp"
#include "team/team_service.hpp"

namespace qz::commands {
namespace session_settings_commands_detail {

boost::asio::awaitable<Result<void, std::string>> submit_question_answer_command(
    agents::AppState& state, team::TeamService& team, session_flows::ApprovalDecisionLedger& ledger,
    std::string session_id, std::string request_id, std::string answer, std::optional<json::Value> structured_answers) {
  session_flows::QuestionAnswer question{std::move(session_id), std::move(request_id), std::move(answer),
                                         std::move(structured_answers)};
  co_return co_await session_flows::submit_question_answer(state, team.registry(), ledger, std::move(question));
}

}  // namespace session_settings_commands_detail

std::vector<ipc::CommandBinding> session_settings_commands() {
  using namespace session_settings_commands_detail;
  const auto state = ipc::state<agents::AppState>("state");
  const auto session_id = ipc::arg<std::string>("sessionId");
  const auto enabled = ipc::arg<bool>("enabled");
  return {
      ipc::command("set_session_effort", &session_flows::set_session_effort, state, session_id,
                   ipc::arg<std::string>("effort")),
      ipc::command("set_session_model", &session_flows::set_session_model, state, session_id,
                   ipc::arg<std::string>("model")),
      ipc::command("mark_session_seen", &session_flows::mark_session_seen, state, session_id,
                   ipc::arg<std::string>("seenAt")),
      ipc::command("mark_session_finished", &session_flows::mark_session_finished, state, session_id,
                   ipc::arg<std::string>("finishedAt")),
      ipc::command("set_session_auto_continue", &session_flows::set_session_auto_continue, state, session_id,
                   ipc::arg<bool>("autoContinue")),
      ipc::command("set_session_pinned", &session_flows::set_session_pinned, state, session_id,
                   ipc::arg<bool>("isPinned")),
      ipc::command("set_session_goal", &session_flows::set_session_goal, state, session_id,
                   ipc::optional_arg<std::string>("summary"), ipc::arg<bool>("pinned")),
      ipc::command("refine_session_goal_if_unpinned", &session_flows::refine_session_goal_if_unpinned, state,
                   session_id, ipc::optional_arg<std::string>("summary")),
      ipc::command("rename_session", &session_flows::rename_session, state, session_id,
                   ipc::arg<std::string>("newName")),
      ipc::command("set_session_mode", &session_flows::set_session_mode, state, session_id,
                   ipc::arg<agents::PermissionMode>("mode"), ipc::optional_arg<bool>("requireControlAck")),
      ipc::command("sync_session_mode", &session_flows::sync_session_mode, state, session_id,
                   ipc::arg<agents::PermissionMode>("mode")),
      ipc::command("set_session_response_only", &session_flows::set_session_response_only, state, session_id, enabled),
      ipc::command("set_codex_service_tier", &session_flows::set_codex_service_tier, state, session_id,
                   ipc::optional_arg<std::string>("serviceTier")),
      ipc::command("set_codex_multi_agent", &session_flows::set_codex_multi_agent, state, session_id, enabled),
      ipc::command("set_codex_plan_mode", &session_flows::set_codex_plan_mode, state, session_id, enabled),
      ipc::command("set_codex_policy", &session_flows::set_codex_policy, state, session_id,
                   ipc::arg<settings::CodexSessionPolicy>("policy")),
      ipc::command("reset_codex_thread", &session_flows::reset_codex_thread, state, session_id),
      ipc::command("mark_codex_compaction_failed", &session_flows::mark_codex_compaction_failed, state, session_id),
      ipc::command("is_codex_compaction_failed", &session_flows::is_codex_compaction_failed, state, session_id),
      ipc::command("submit_question_answer", &submit_question_answer_command, state,
                   ipc::state<team::TeamService>("team"),
                   ipc::state<session_flows::ApprovalDecisionLedger>("ledger"), session_id,
                   ipc::arg<std::string>("requestId"), ipc::arg<std::string>("answer"),
                   ipc::optional_arg<json::Value>("structuredAnswers")),
      ipc::command("mark_session_closed_if_stale", &session_flows::mark_session_closed_if_stale, state, session_id,
                   ipc::arg<std::string>("closedAt")),
  };
}

}  // namespace qz::commands
