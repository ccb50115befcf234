/*
 * Builds the spec writer's part of the program: its command table, one piece of managed state and
 * one exit step. At start-up the state entry creates the session table, puts it in the registry
 * and links it into AppState, so both refer to one object. The commands then reach the handlers
 * with arguments decoded by name. At exit the landmine tasks are told to stop.
 */
#include "commands/rorarazivo/rorarazivo_subsystem.hpp"

#include "agents/app_state.hpp"
#include "commands/rorarazivo/rorarazivo_commands.hpp"
#include "documentation/spec_writer/parity_landmines.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {
namespace {

// The spec writer's table of its hidden helper sessions: its create and
// close flows are handed it, and the session core asks it through AppState
// (registered before it, at 10), which is given it here.
ipc::StateEntry spec_writer_sessions_state() {
  // The order number must stay above AppState's 10: run any earlier, the lookup below would find
  // no AppState and the link would not be made.
  return {46, "SpecWriterSessions", [](const ipc::StateContext& context) {
            auto helpers = std::make_shared<documentation::SpecWriterSessions>();
            context.registry.manage(helpers);
            // The pointer is shared, not copied into a second table, so changes made through
            // either holder are seen by both. Without an AppState the table is still managed and
            // only the link is skipped.
            if (auto* state = context.registry.try_get<agents::AppState>()) state->spec_writer_sessions = helpers;
          }};
}

// A parity landmine task still running at exit stops before its next note.
boost::asio::awaitable<void> stop_parity_landmine_tasks(shell::ApplicationHandle) {
  // The call itself is synchronous; the co_return after it is what makes this function the
  // coroutine an exit step has to be.
  documentation::stop_parity_landmine_tasks();
  co_return;
}

}  // namespace

ipc::Subsystem rorarazivo_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "rorarazivo"};
  // Each argument's key is the name the caller must send, and the order follows the handler's
  // parameters. Where a handler takes a std::optional, as for maxLines, optional_arg is used so
  // that the key may be missing.
  subsystem.commands = {
      command("list_spec_documents", &list_spec_documents, arg<std::string>("projectPath")),
      command("read_spec_document", &read_spec_document, arg<std::string>("projectPath"), arg<std::string>("filename")),
      command("save_spec_document", &save_spec_document, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("filename"), arg<std::string>("content"), arg<bool>("overwrite")),
      command("delete_spec_document", &delete_spec_document, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("filename")),
      command("read_project_files", &read_project_files, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("filePaths"), optional_arg<std::uint64_t>("maxLines")),
      command("gather_spec_context", &gather_spec_context, app_handle(), arg<std::string>("projectPath")),
      command("verify_action_parity", &verify_action_parity, app_handle(), arg<std::string>("projectRoot"),
              arg<std::vector<documentation::ActionParityRequest>>("actions")),
      command("recover_session_plan", &recover_session_plan, app_handle(), arg<std::string>("specMarkdown"),
              arg<std::string>("diagnosis"), arg<std::string>("provider"), arg<std::string>("apiKey"),
              arg<std::string>("model"), arg<std::string>("filename"), optional_arg<std::string>("projectPath")),
      command("add_verification_workflow_to_claude_md", &add_verification_workflow_to_claude_md, app_handle(),
              arg<std::string>("projectPath")),
      command("load_task_board_state", &load_task_board_state, app_handle(), arg<std::string>("projectPath")),
      command("save_task_board_state", &save_task_board_state, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("stateJson")),
      command("archive_task_plan_cmd", &archive_task_plan_cmd, app_handle(), arg<std::string>("planId")),
      command("delete_task_plan_cmd", &delete_task_plan_cmd, app_handle(), arg<std::string>("planId")),
  };
  subsystem.state = {spec_writer_sessions_state()};
  subsystem.exit = {{15, "stop_parity_landmine_tasks", &stop_parity_landmine_tasks}};
  return subsystem;
}

}  // namespace qz::subsystems
