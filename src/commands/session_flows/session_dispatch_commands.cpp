#include "commands/session_flows/session_dispatch_commands.hpp"

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "language_services/language_service_manager.hpp"
#include "session_flows/control/live_session_commands.hpp"
#include "session_flows/control/session_pause.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/prompt/prompt_dispatch.hpp"
#include "team/team_service.hpp"

namespace qz::commands {
namespace session_dispatch_commands_detail {

boost::asio::awaitable<Result<void, std::string>> send_message_command(
    agents::AppState& state, team::TeamService& team, std::string session_id, std::string prompt,
    std::optional<merge_integration::MergeIntegrationMutationCapability> capability,
    std::optional<bool> skip_context_enrichment) {
  session_flows::SessionPromptRequest request{std::move(session_id), std::move(prompt), std::move(capability),
                                              skip_context_enrichment};
  co_return co_await session_flows::send_session_prompt(state, team.registry(), std::move(request));
}

boost::asio::awaitable<Result<void, std::string>> pause_for_handover_command(
    agents::AppState& state, language_services::LanguageServiceManager& languages, std::string session_id) {
  co_return co_await session_flows::pause_session_for_handover(state, languages, std::move(session_id));
}

boost::asio::awaitable<Result<sessions::ApprovalDelivery, std::string>> resolve_tool_approval_command(
    agents::AppState& state, session_flows::ApprovalDecisionLedger& ledger, std::string request_id, bool approved,
    std::optional<std::string> reason) {
  session_flows::ToolApprovalAnswer answer{std::move(request_id), approved, std::move(reason)};
  co_return co_await session_flows::resolve_tool_approval(state, ledger, std::move(answer));
}

}  // namespace session_dispatch_commands_detail

std::vector<ipc::CommandBinding> session_dispatch_commands() {
  using namespace session_dispatch_commands_detail;
  const auto state = ipc::state<agents::AppState>("state");
  const auto session_id = ipc::arg<std::string>("sessionId");
  return {
      // A prompt's dispatch begins with its locks and reads, which wait for
      // nobody when nothing is taken: started in place, it makes them where
      // the call arrived and hands the line to the agent before the bridge
      // answers, with no thread woken for it; anything taken sends it to
      // the blocking pool.
      ipc::starting_in_place(ipc::command(
          "send_message", &send_message_command, state, ipc::state<team::TeamService>("team"), session_id,
          ipc::arg<std::string>("prompt"),
          ipc::optional_arg<merge_integration::MergeIntegrationMutationCapability>("integrationCapability"),
          ipc::optional_arg<bool>("skipContextEnrichment"))),
      ipc::command("interrupt_session", &session_flows::interrupt_session, state, session_id),
      ipc::command("initialize_session", &session_flows::initialize_session, state, session_id),
      ipc::command("check_process_alive", &session_flows::check_process_alive, state, session_id),
      ipc::command("get_durable_cli_session_id", &session_flows::get_durable_cli_session_id, state, session_id),
      ipc::command("pause_session_process", &session_flows::pause_session_process, state, session_id),
      ipc::command("pause_session_for_handover", &pause_for_handover_command, state,
                   ipc::state<language_services::LanguageServiceManager>("languageServices"), session_id),
      ipc::command("resolve_tool_approval", &resolve_tool_approval_command, state,
                   ipc::state<session_flows::ApprovalDecisionLedger>("ledger"), ipc::arg<std::string>("requestId"),
                   ipc::arg<bool>("approved"), ipc::optional_arg<std::string>("reason")),
  };
}

ipc::StateEntry approval_decision_ledger_state() {
  return ipc::managed_state<session_flows::ApprovalDecisionLedger>("ApprovalDecisionLedger");
}

}  // namespace qz::commands
