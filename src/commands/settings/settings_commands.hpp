#pragma once
// The settings commands of the interface:
//   get_settings                   the loaded settings (plain API keys: the interface edits
//                                  the whole record and sends it back, so withholding them
//                                  would wipe them)
//   update_settings                the validated save of the whole record, then the
//                                  project-context manager refreshed from it (switched
//                                  off: its tasks stopped, its stores checkpointed and
//                                  closed, "project-context-status-changed" per scope)
//   mutate_project_approved_tools  one edit of a project's approved tools; the whole map back
// get_settings and the mutation are synchronous (main thread); update_settings runs its save
// on the blocking pool.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "settings/app_settings.hpp"
#include "settings/approved_tools.hpp"

namespace qz::project_context {
class ContextManager;
}

namespace qz::commands {

Result<json::Value, std::string> get_settings();

boost::asio::awaitable<Result<void, std::string>> update_settings(shell::ApplicationHandle app,
                                                                  project_context::ContextManager& manager,
                                                                  settings::AppSettings settings);

// What every command that saves the settings file does once the save has
// succeeded: the project-context manager drops its cached settings and follows
// the switch as the file now holds it (`app` offered as its event handle).
// Waits for the manager to settle.
boost::asio::awaitable<void> hand_saved_settings_to_project_context(shell::ApplicationHandle app,
                                                                    project_context::ContextManager& manager);

Result<settings::TextListMap, std::string> mutate_project_approved_tools(
    std::string project_path, settings::ProjectApprovedToolsMutation mutation);

// Saves `settings` at `settings_path` through the validated save (blocking)
// and, on success, starts the project-context refresh of `manager` detached
// on `executor` without waiting for it.
Result<void, std::string> save_settings_and_refresh_context(const std::filesystem::path& settings_path,
                                                            std::shared_ptr<project_context::ContextManager> manager,
                                                            const boost::asio::any_io_executor& executor,
                                                            settings::AppSettings settings);

// Starts the project-context refresh detached on `executor`: the manager
// drops its cached settings and follows the switch as the application's
// settings now hold it (`settings_path` names the file just written, which is
// the application's). Returns at once; nothing without a manager.
void start_project_context_refresh(std::shared_ptr<project_context::ContextManager> manager,
                                   const boost::asio::any_io_executor& executor, std::filesystem::path settings_path);

}  // namespace qz::commands
