/*
 * Declares the entry points for the project-context commands. Each takes the context manager by
 * reference and its paths by value, so the caller may drop its own strings at once but has to keep
 * the manager alive until the returned awaitable has finished. They share one reply shape: JSON on
 * success, an error text on failure.
 */
#pragma once
// The project-context commands: activate, release, status, update, rebuild,
// diagnostics (record and copied report) and local data deletion.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::project_context {
// A forward declaration is enough because the commands take the manager by reference; code that
// uses its members includes the manager's own header.
class ContextManager;
}

namespace qz::commands {

using ContextReply = boost::asio::awaitable<Result<json::Value, std::string>>;

// The one command here that also takes the application handle; the others work from the manager
// and the paths.
ContextReply project_context_activate_project(shell::ApplicationHandle app, project_context::ContextManager& manager,
                                              std::string project_path, std::optional<std::string> workspace_path);
ContextReply project_context_release_project(project_context::ContextManager& manager, std::string project_path,
                                             std::optional<std::string> workspace_path);
ContextReply project_context_get_status(project_context::ContextManager& manager, std::string project_path,
                                        std::optional<std::string> workspace_path);
ContextReply project_context_update_now(project_context::ContextManager& manager, std::string project_path,
                                        std::optional<std::string> workspace_path);
ContextReply project_context_rebuild(project_context::ContextManager& manager, std::string project_path,
                                     std::optional<std::string> workspace_path);
ContextReply project_context_get_diagnostics(project_context::ContextManager& manager, std::string project_path,
                                             std::optional<std::string> workspace_path);
ContextReply project_context_copy_diagnostics(project_context::ContextManager& manager, std::string project_path,
                                              std::optional<std::string> workspace_path);
// Takes no workspace path, unlike the others: a project path is all that selects the data to
// delete.
ContextReply project_context_delete_local_data(project_context::ContextManager& manager, std::string project_path);

}  // namespace qz::commands
