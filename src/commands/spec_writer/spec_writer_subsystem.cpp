/*
 * Builds the spec writer's service on the main database, registers it together with its session
 * table, and binds the interface's command names to it. Commands that need the service pass
 * through the small wrappers here, which receive it by reference and move their arguments on. The
 * plain file reads bind straight to the free functions in the commands namespace and take no
 * service. At exit, one step tells the parity landmine tasks to stop.
 */
#include "commands/spec_writer/spec_writer_subsystem.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "commands/spec_writer/spec_writer_commands.hpp"
#include "documentation/spec_writer/parity_landmines.hpp"
#include "documentation/spec_writer/spec_writer_service.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {
namespace spec_writer_detail {

using documentation::SpecWriterService;
using OptionalText = std::optional<std::string>;

// The spec writer's service, built on the main database, and the table of its
// hidden helper sessions that it owns: the session core's create and close
// arms take the table from the registry, and the turn bookkeeping asks it
// through AppState (which it needs, so AppState is registered before it),
// which is given it here.
ipc::StateEntry spec_writer_state() {
  // The entry holds its name, the names it needs first, and the builder. Dropping AppState from
  // the needs could let the builder run too early, and the lookup below would then quietly skip
  // the link.
  return {"SpecWriterSessions", {"AppState", ipc::kMainDatabase}, [](const ipc::StateContext& context) {
            auto service = std::make_shared<SpecWriterService>(context.database);
            context.registry.manage(service);
            // The table is registered under its own type as well, so code that wants only the
            // sessions can find it without knowing the service.
            context.registry.manage(service->sessions());
            // A missing AppState is tolerated: the service and table stay registered, and only
            // this link is left unset.
            if (auto* state = context.registry.try_get<agents::AppState>()) {
              state->spec_writer_sessions = service->sessions();
            }
          }};
}

// Like the wrappers after it, this is no coroutine: it returns what the service returns, so errors
// and waiting are the service's own. The overwrite flag is passed on without looking at the disk
// here.
auto save_spec(SpecWriterService& spec_writer, std::string project_path, std::string filename, std::string content,
               bool overwrite) {
  return spec_writer.save_spec(std::move(project_path), std::move(filename), std::move(content), overwrite);
}

auto delete_spec(SpecWriterService& spec_writer, std::string project_path, std::string filename) {
  return spec_writer.delete_spec(std::move(project_path), std::move(filename));
}

auto gather_context(SpecWriterService& spec_writer, std::string project_path) {
  return spec_writer.gather_context(std::move(project_path));
}

// The actions arrive already decoded into request structs, and the whole list goes to the service
// in one call.
auto verify_parity(SpecWriterService& spec_writer, std::string project_root,
                   std::vector<documentation::ActionParityRequest> actions) {
  return spec_writer.check_action_parity(std::move(project_root), std::move(actions));
}

// Six neighbouring parameters are plain strings, so swapping two of them here or in the command's
// argument list would still compile. The designated initialisers tie each one to its field by
// name; the registration has to keep the same order. Only the project path may be absent, and it
// stays an empty optional on its way to the service.
auto recover_plan(SpecWriterService& spec_writer, std::string spec_markdown, std::string diagnosis,
                  std::string provider, std::string api_key, std::string model, std::string filename,
                  OptionalText project_path) {
  return spec_writer.recover_session_plan({.spec_markdown = std::move(spec_markdown),
                                           .diagnosis = std::move(diagnosis),
                                           .provider = std::move(provider),
                                           .api_key = std::move(api_key),
                                           .model = std::move(model),
                                           .filename = std::move(filename),
                                           .project_path = std::move(project_path)});
}

auto add_workflow(SpecWriterService& spec_writer, std::string project_path) {
  return spec_writer.add_verification_workflow(std::move(project_path));
}

auto load_board(SpecWriterService& spec_writer, std::string project_path) {
  return spec_writer.load_task_board(std::move(project_path));
}

// The board state travels as JSON text and is not parsed at this level.
auto save_board(SpecWriterService& spec_writer, std::string project_path, std::string state_json) {
  return spec_writer.save_task_board(std::move(project_path), std::move(state_json));
}

// Archiving and deleting identify the plan by its id alone, unlike the board calls, which take a
// project path.
auto archive_plan(SpecWriterService& spec_writer, std::string plan_id) {
  return spec_writer.archive_task_plan(std::move(plan_id));
}

auto delete_plan(SpecWriterService& spec_writer, std::string plan_id) {
  return spec_writer.delete_task_plan(std::move(plan_id));
}

// A parity landmine task still running at exit stops before its next note.
boost::asio::awaitable<void> stop_parity_landmine_tasks(shell::ApplicationHandle) {
  // The call is synchronous; the co_return after it only makes this function a coroutine, as its
  // awaitable return type requires.
  documentation::stop_parity_landmine_tasks();
  co_return;
}

}  // namespace spec_writer_detail

ipc::Subsystem spec_writer_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace spec_writer_detail;

  // One binding serves all the commands that need the service.
  const auto spec_writer = state<SpecWriterService>("specWriter");
  ipc::Subsystem subsystem{.name = "rorarazivo"};
  // Arguments are matched by position, not by name: for save_spec_document the service comes
  // first, then projectPath, filename, content and overwrite, in the order save_spec declares
  // them. A new parameter needs its descriptor at the same place.
  subsystem.commands = {
      command("list_spec_documents", &commands::list_spec_documents, arg<std::string>("projectPath")),
      command("read_spec_document", &commands::read_spec_document, arg<std::string>("projectPath"),
              arg<std::string>("filename")),
      command("save_spec_document", &save_spec, spec_writer, arg<std::string>("projectPath"),
              arg<std::string>("filename"), arg<std::string>("content"), arg<bool>("overwrite")),
      command("delete_spec_document", &delete_spec, spec_writer, arg<std::string>("projectPath"),
              arg<std::string>("filename")),
      command("read_project_files", &commands::read_project_files, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("filePaths"), optional_arg<std::uint64_t>("maxLines")),
      command("gather_spec_context", &gather_context, spec_writer, arg<std::string>("projectPath")),
      command("verify_action_parity", &verify_parity, spec_writer, arg<std::string>("projectRoot"),
              arg<std::vector<documentation::ActionParityRequest>>("actions")),
      command("recover_session_plan", &recover_plan, spec_writer, arg<std::string>("specMarkdown"),
              arg<std::string>("diagnosis"), arg<std::string>("provider"), arg<std::string>("apiKey"),
              arg<std::string>("model"), arg<std::string>("filename"), optional_arg<std::string>("projectPath")),
      command("add_verification_workflow_to_claude_md", &add_workflow, spec_writer, arg<std::string>("projectPath")),
      command("load_task_board_state", &load_board, spec_writer, arg<std::string>("projectPath")),
      command("save_task_board_state", &save_board, spec_writer, arg<std::string>("projectPath"),
              arg<std::string>("stateJson")),
      command("archive_task_plan_cmd", &archive_plan, spec_writer, arg<std::string>("planId")),
      command("delete_task_plan_cmd", &delete_plan, spec_writer, arg<std::string>("planId")),
  };
  subsystem.state = {spec_writer_state()};
  subsystem.exit = {{"stop_parity_landmine_tasks", &stop_parity_landmine_tasks}};
  return subsystem;
}

}  // namespace qz::subsystems
