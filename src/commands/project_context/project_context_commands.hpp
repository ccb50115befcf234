#pragma once
// The project-context commands: activate, release, status, update, rebuild,
// diagnostics (record and copied report) and local data deletion.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::commands {

using ContextReply = boost::asio::awaitable<Result<json::Value, std::string>>;

ContextReply project_context_activate_project(shell::ApplicationHandle app, agents::AppState& state,
                                              std::string project_path, std::optional<std::string> workspace_path);
ContextReply project_context_release_project(agents::AppState& state, std::string project_path,
                                             std::optional<std::string> workspace_path);
ContextReply project_context_get_status(agents::AppState& state, std::string project_path,
                                        std::optional<std::string> workspace_path);
ContextReply project_context_update_now(agents::AppState& state, std::string project_path,
                                        std::optional<std::string> workspace_path);
ContextReply project_context_rebuild(agents::AppState& state, std::string project_path,
                                     std::optional<std::string> workspace_path);
ContextReply project_context_get_diagnostics(agents::AppState& state, std::string project_path,
                                             std::optional<std::string> workspace_path);
ContextReply project_context_copy_diagnostics(agents::AppState& state, std::string project_path,
                                              std::optional<std::string> workspace_path);
ContextReply project_context_delete_local_data(agents::AppState& state, std::string project_path);

}  // namespace qz::commands
