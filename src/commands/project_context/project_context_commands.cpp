/*
 * Answers the project context commands by validating the paths, awaiting one manager operation and
 * turning its result into JSON. Bad paths end a command before the manager is used, and their
 * message is passed on as it is; an operation that returns an error goes through
 * report_context_command_failure first. Operations receive a pointer from shared_from_this, so the
 * manager must already be owned by a shared_ptr. Update and rebuild share one route and differ
 * only in the reason they pass.
 */
#include "commands/project_context/project_context_commands.hpp"

#include "project_context/context_manager.hpp"
#include "project_context/context_scope_args.hpp"
#include "project_context/manager_operations.hpp"
#include "project_context/tools/diagnostics_report.hpp"

namespace qz::commands {

namespace {

using project_context::report_context_command_failure;
using project_context::TriggerReason;
using project_context::validate_context_path;
using project_context::validate_context_scope_args;

// Common body of update and rebuild. The strings are taken by value so that they live in this
// coroutine's frame, while the manager is only referenced and has to stay alive until the reply is
// ready.
ContextReply schedule(project_context::ContextManager &manager,
                      std::string project_path,
                      std::optional<std::string> workspace_path,
                      TriggerReason reason) {
  auto args = validate_context_scope_args(project_path, workspace_path);
  if (!args.has_value())
    co_return fail(std::move(args).error());
  // The validated paths from args are moved on, not the raw parameters, so the scheduler sees the
  // form that validation returned. After this call args must not be read again.
  auto job = co_await project_context::schedule_context_update(
      manager.shared_from_this(), std::move(args->project_path),
      std::move(args->workspace_path), reason);
  if (!job.has_value())
    co_return fail(report_context_command_failure(job.error()));
  co_return json::Value(std::move(job).value());
}

} // namespace

ContextReply project_context_activate_project(
    shell::ApplicationHandle app, project_context::ContextManager &manager,
    std::string project_path, std::optional<std::string> workspace_path) {
  auto args = validate_context_scope_args(project_path, workspace_path);
  if (!args.has_value())
    co_return fail(std::move(args).error());
  // Activation is given the application handle as well as the manager. It can fail after the paths
  // were accepted, so its result is checked before the status is converted.
  auto status = co_await project_context::activate_context_project(
      manager.shared_from_this(), std::move(app), std::move(args->project_path),
      std::move(args->workspace_path));
  if (!status.has_value())
    co_return fail(report_context_command_failure(status.error()));
  co_return project_context::status_to_json(*status);
}

ContextReply
project_context_release_project(project_context::ContextManager &manager,
                                std::string project_path,
                                std::optional<std::string> workspace_path) {
  auto args = validate_context_scope_args(project_path, workspace_path);
  if (!args.has_value())
    co_return fail(std::move(args).error());
  // No outcome is inspected here, so a path that fails validation is the one case that gives an
  // error reply. Success carries an empty JSON value.
  co_await project_context::release_context_project(
      manager.shared_from_this(), std::move(args->project_path),
      std::move(args->workspace_path));
  co_return json::Value();
}

ContextReply
project_context_get_status(project_context::ContextManager &manager,
                           std::string project_path,
                           std::optional<std::string> workspace_path) {
  auto args = validate_context_scope_args(project_path, workspace_path);
  if (!args.has_value())
    co_return fail(std::move(args).error());
  // The read gives a status directly and not a Result, so there is no failure branch between it
  // and the conversion.
  auto status = co_await project_context::read_context_status(
      manager.shared_from_this(), std::move(args->project_path),
      std::move(args->workspace_path));
  co_return project_context::status_to_json(status);
}

ContextReply
project_context_update_now(project_context::ContextManager &manager,
                           std::string project_path,
                           std::optional<std::string> workspace_path) {
  // This function is not a coroutine: it returns the awaitable of schedule. That works because
  // schedule takes the strings by value, so they are moved into its frame before this function's
  // own parameters are gone.
  return schedule(manager, std::move(project_path), std::move(workspace_path),
                  TriggerReason::kUserUpdate);
}

ContextReply
project_context_rebuild(project_context::ContextManager &manager,
                        std::string project_path,
                        std::optional<std::string> workspace_path) {
  // Takes the same route as an update; the trigger reason is what tells the scheduler that a
  // rebuild was asked for.
  return schedule(manager, std::move(project_path), std::move(workspace_path),
                  TriggerReason::kUserRebuild);
}

ContextReply
project_context_get_diagnostics(project_context::ContextManager &manager,
                                std::string project_path,
                                std::optional<std::string> workspace_path) {
  auto args = validate_context_scope_args(project_path, workspace_path);
  if (!args.has_value())
    co_return fail(std::move(args).error());
  auto diagnostics = co_await project_context::read_context_diagnostics(
      manager.shared_from_this(), std::move(args->project_path),
      std::move(args->workspace_path));
  co_return project_context::diagnostics_to_json(diagnostics);
}

ContextReply
project_context_copy_diagnostics(project_context::ContextManager &manager,
                                 std::string project_path,
                                 std::optional<std::string> workspace_path) {
  auto args = validate_context_scope_args(project_path, workspace_path);
  if (!args.has_value())
    co_return fail(std::move(args).error());
  auto diagnostics = co_await project_context::read_context_diagnostics(
      manager.shared_from_this(), std::move(args->project_path),
      std::move(args->workspace_path));
  // Unlike the JSON form of the same diagnostics, this reply is the rendered report. The manager's
  // metrics are read here, after the await, so the referenced manager must still be alive at this
  // point; the shared pointer passed to the read was a temporary of that earlier statement.
  co_return json::Value(
      project_context::render_diagnostics_report(diagnostics, manager.metrics));
}

// Deletion is scoped to the project alone, so there is no workspace argument and the single path
// check is used in place of the scope check.
ContextReply
project_context_delete_local_data(project_context::ContextManager &manager,
                                  std::string project_path) {
  auto path = validate_context_path(project_path, "project");
  if (!path.has_value())
    co_return fail(std::move(path).error());
  auto deleted = co_await project_context::delete_project_local_data(
      manager.shared_from_this(), std::move(path).value());
  if (!deleted.has_value())
    co_return fail(report_context_command_failure(deleted.error()));
  // Entries that were not deleted do not make the command fail: they are listed under "remaining"
  // in a successful reply. With two left over the array holds two items, and with none it is
  // empty, so a caller must look at it to know whether the deletion was complete.
  json::Array remaining;
  for (auto &entry : deleted->remaining)
    remaining.emplace_back(std::move(entry));
  co_return json::Value(
      json::Object{{"removed", json::Value(deleted->removed)},
                   {"path", json::Value(deleted->path)},
                   {"remaining", json::Value(std::move(remaining))}});
}

} // namespace qz::commands
