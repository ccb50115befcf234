#pragma once
// The manager's operations behind the project-context commands. Each runs its
// file, git and store work on the blocking pool.
//
// Status and diagnostics never fail: a path that cannot be identified gives a
// record that says so (state "unavailable", error class "identity"; empty
// keys), project context switched off gives state "off", and an unregistered
// scope reads as building with no store.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "project_context/context_job_queue.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/store_deletion.hpp"
#include "project_context/tools/context_records.hpp"

namespace qz::project_context {

boost::asio::awaitable<ProjectContextStatus> read_context_status(std::shared_ptr<ContextManager> manager,
                                                                 std::string project_path,
                                                                 std::optional<std::string> workspace_path);

boost::asio::awaitable<ProjectContextDiagnostics> read_context_diagnostics(std::shared_ptr<ContextManager> manager,
                                                                           std::string project_path,
                                                                           std::optional<std::string> workspace_path);

// Queues one job of the reason for the scope (an equal queued job absorbs it)
// and makes sure the scope's task runs; the id of the job that carries the
// request, or "disabled" with project context off. Errors: InvalidPath
// "project path is empty", the identification's, and Provider "scheduler"
// "bounded work queue is full".
boost::asio::awaitable<Result<std::string, ProjectContextError>> schedule_context_update(
    std::shared_ptr<ContextManager> manager, std::string project_path, std::optional<std::string> workspace_path,
    TriggerReason reason);

// Hands `app` to the manager (the first handle stays), identifies the scope,
// takes one activation (also with project context off), starts the scope's
// engine when project context is on, and reads the status.
boost::asio::awaitable<Result<ProjectContextStatus, ProjectContextError>> activate_context_project(
    std::shared_ptr<ContextManager> manager, shell::ApplicationHandle app, std::string project_path,
    std::optional<std::string> workspace_path);

// Gives one activation back; at the last one stops the scope's task and
// purges its queued jobs. A scope that cannot be identified is ignored.
boost::asio::awaitable<void> release_context_project(std::shared_ptr<ContextManager> manager, std::string project_path,
                                                     std::optional<std::string> workspace_path);

// Deletes the project's local store: every scope of the project is dropped
// (cancelled, its task stopped, its jobs purged) and its store handles
// released before the folder goes, so no connection writes into deleted
// files.
boost::asio::awaitable<Result<StoreDeletion, ProjectContextError>> delete_project_local_data(
    std::shared_ptr<ContextManager> manager, std::string project_path);

}  // namespace qz::project_context
