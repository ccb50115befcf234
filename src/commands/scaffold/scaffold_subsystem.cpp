// Project scaffolding and its documents: the template catalogue and the
// implementation guides, kept per project in the main database. The guide and
// instruction-file arms call the scaffold's service, whose database work runs
// on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "scaffold/claude_md_file.hpp"
#include "scaffold/scaffold_flows.hpp"
#include "scaffold/scaffold_service.hpp"
#include "scaffold/template_catalogue.hpp"
#include "scaffold/template_prerequisites.hpp"
#include "scaffold/template_verification.hpp"

namespace qz::subsystems {
namespace scaffold_detail {

using scaffold::ScaffoldService;
using Text = std::string;

// Fronts the service method, moving both strings through. The auto return type hands on whatever
// the service returns, so a change there needs no edit here.
auto save_guide(ScaffoldService& service, Text project_path, Text data_json) {
  return service.save_guide(std::move(project_path), std::move(data_json));
}

auto load_guide(ScaffoldService& service, Text project_path) { return service.load_guide(std::move(project_path)); }

// Addresses the guide by its own id, where save_guide and load_guide go by project path.
auto update_guide_data(ScaffoldService& service, Text guide_id, Text data_json) {
  return service.update_guide_data(std::move(guide_id), std::move(data_json));
}

// The catalogue is read afresh on every call: a changed file takes effect at
// once.
boost::asio::awaitable<Result<std::vector<scaffold::TemplateEntry>, Text>> list_templates() {
  // The resource folder is looked up inside the job too, so that step also runs on the pool
  // thread.
  auto load = [] { return scaffold::load_template_registry(platform::resource_dir()); };
  auto loaded = co_await rt::run_blocking(std::move(load));
  // Only a pool job that did not finish gets this prefix. An error from the loader itself sits one
  // layer further in and is returned unchanged by the next line.
  if (!loaded.has_value()) co_return fail("Failed to read templates.json: " + loaded.error().display());
  if (!loaded->has_value()) co_return fail(std::move(*loaded).error());
  // Of the loaded registry only the template list is handed out; it is moved, since the registry
  // dies with this frame.
  co_return std::move(loaded->value().templates);
}

// Not a coroutine itself: it returns the scaffold's awaitable directly. The confirmer is therefore
// looked up at the call, before the awaitable runs, and app is gone once this returns, so the
// pointed-to object must live on elsewhere.
boost::asio::awaitable<Result<scaffold::InstallPrerequisiteResult, Text>> install_prerequisite(
    shell::ApplicationHandle app, Text command) {
  return scaffold::install_prerequisite(app.state().try_get<confirm::Confirmer>(), std::move(command));
}

// The returned closure owns the path, so it can run on a pool thread after the caller's string has
// been moved from.
auto analysis_job(Text project_path) {
  return [project_path = std::move(project_path)] { return scaffold::analyze_project_folder(project_path); };
}

// The analysis returns its own Result inside the pool's. The outer error is turned into text here;
// the inner one is passed on as it is.
boost::asio::awaitable<Result<scaffold::ProjectAnalysis, Text>> analyze_project(Text project_path) {
  auto done = co_await rt::run_blocking(analysis_job(std::move(project_path)));
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

// Also hands back an awaitable without awaiting it. App and request must be moved in, because this
// frame ends before the work does and a reference to the local request would dangle.
boost::asio::awaitable<Result<scaffold::ScaffoldResult, Text>> scaffold_from_template(
    shell::ApplicationHandle app, Text template_id, Text project_path, Text project_name) {
  scaffold::TemplateScaffoldRequest request{.template_id = std::move(template_id),
                                            .project_path = std::move(project_path),
                                            .project_name = std::move(project_name)};
  return scaffold::scaffold_from_template_with_telemetry(std::move(app), std::move(request));
}

// Works as scaffold_from_template does, with the command line and the follow-up commands added.
// The list of follow-ups is moved whole, so its order is kept and an empty list stays empty.
boost::asio::awaitable<Result<scaffold::ScaffoldResult, Text>> scaffold_from_cli(
    shell::ApplicationHandle app, Text template_id, Text cli_command, Text project_path, Text project_name,
    std::vector<Text> post_commands) {
  scaffold::CliScaffoldRequest request{.template_id = std::move(template_id),
                                       .cli_command = std::move(cli_command),
                                       .project_path = std::move(project_path),
                                       .project_name = std::move(project_name),
                                       .post_commands = std::move(post_commands)};
  return scaffold::scaffold_from_cli_with_telemetry(std::move(app), std::move(request));
}

boost::asio::awaitable<Result<scaffold::VerifyTemplateResult, Text>> verify_template(shell::ApplicationHandle app,
                                                                                     Text template_id) {
  // Fetched in a statement of its own because the order in which call arguments are evaluated is
  // not fixed: inside the call below, the lookup could come after std::move(app) had emptied the
  // handle.
  const confirm::Confirmer* confirmer = app.state().try_get<confirm::Confirmer>();
  return scaffold::verify_template(std::move(app), confirmer, std::move(template_id));
}

}  // namespace scaffold_detail

// Binds three kinds of handler: the wrappers above, ScaffoldService methods with the service as
// their object, and one scaffold function used directly. For each, the sources must follow the
// parameter order.
ipc::Subsystem scaffold_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace scaffold_detail;

  // Names the managed service once; the guide and instruction-file commands below share this
  // source, and it relies on the state entry at the end.
  const auto service = state<ScaffoldService>("scaffold");
  ipc::Subsystem subsystem{.name = "scaffold"};
  subsystem.commands = {
      command("list_templates", &list_templates),
      command("check_template_prerequisites", &scaffold::check_template_prerequisites,
              arg<std::vector<scaffold::PrerequisiteCheck>>("checks")),
      command("install_prerequisite", &install_prerequisite, ipc::app_handle(), arg<Text>("command")),
      command("save_guide", &save_guide, service, arg<Text>("projectPath"), arg<Text>("dataJson")),
      command("load_guide", &load_guide, service, arg<Text>("projectPath")),
      command("update_guide_data", &update_guide_data, service, arg<Text>("guideId"), arg<Text>("dataJson")),
      command("delete_guide_cmd", &ScaffoldService::delete_guide, service, arg<Text>("guideId")),
      command("scaffold_from_template", &scaffold_from_template, ipc::app_handle(), arg<Text>("templateId"),
              arg<Text>("projectPath"), arg<Text>("projectName")),
      command("scaffold_from_cli", &scaffold_from_cli, ipc::app_handle(), arg<Text>("templateId"),
              arg<Text>("cliCommand"), arg<Text>("projectPath"), arg<Text>("projectName"),
              arg<std::vector<Text>>("postCommands")),
      command("verify_template", &verify_template, ipc::app_handle(), arg<Text>("templateId")),
      command("analyze_project_cmd", &analyze_project, arg<Text>("projectPath")),
      command("generate_claude_md_cmd", &ScaffoldService::generate_claude_md, service, arg<Text>("projectPath")),
      command("delete_guides_for_project_cmd", &ScaffoldService::delete_guides_for_project, service,
              arg<Text>("projectPath")),
  };
  // Has the ScaffoldService managed, so that the commands asking for it by type find one.
  subsystem.state = {ipc::managed_service<ScaffoldService>("ScaffoldService")};
  return subsystem;
}

}  // namespace qz::subsystems
