/*
 * Declares coroutines that the command table binds by address, so a changed parameter list must be
 * matched there. Strings and lists come by value because a coroutine can suspend before it uses
 * them, and a reference to a caller's temporary would then dangle. Most calls report failure as a
 * string in a Result; reading project files and gathering context have no error channel. Calls
 * that need the main database take the application handle and fetch it from there.
 */
#pragma once
// The spec writer's commands: the spec store, the project context and file
// excerpts, the action parity check, the Session Plan repair, the
// verification workflow in CLAUDE.md and the task board.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "documentation/spec_writer/action_parity.hpp"
#include "documentation/spec_writer/project_excerpts.hpp"
#include "documentation/spec_writer/session_plan_repair.hpp"
#include "documentation/spec_writer/spec_store.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::commands {

// Needs no application handle, as it works from the project path without the main database.
boost::asio::awaitable<Result<std::vector<documentation::SpecDocumentInfo>, std::string>> list_spec_documents(
    std::string project_path);
boost::asio::awaitable<Result<std::string, std::string>> read_spec_document(std::string project_path,
                                                                            std::string filename);
// The overwrite flag is the caller's leave to replace a spec; the choice is carried out by the
// spec store.
boost::asio::awaitable<Result<std::string, std::string>> save_spec_document(shell::ApplicationHandle app,
                                                                            std::string project_path,
                                                                            std::string filename, std::string content,
                                                                            bool overwrite);
boost::asio::awaitable<Result<void, std::string>> delete_spec_document(shell::ApplicationHandle app,
                                                                       std::string project_path, std::string filename);
// A pool failure comes back as an empty list, so empty does not prove that the files had nothing
// to give.
boost::asio::awaitable<std::vector<documentation::ProjectFileExcerpt>> read_project_files(
    std::string project_path, std::vector<std::string> file_paths, std::optional<std::uint64_t> max_lines);
boost::asio::awaitable<std::string> gather_spec_context(shell::ApplicationHandle app, std::string project_path);
boost::asio::awaitable<Result<std::vector<documentation::ActionParityResult>, std::string>> verify_action_parity(
    shell::ApplicationHandle app, std::string project_root, std::vector<documentation::ActionParityRequest> actions);
// Only project_path may be left out; the other strings are required, though an empty one is not
// turned away at this level.
boost::asio::awaitable<Result<documentation::SessionPlanRecovery, std::string>> recover_session_plan(
    shell::ApplicationHandle app, std::string spec_markdown, std::string diagnosis, std::string provider,
    std::string api_key, std::string model, std::string filename, std::optional<std::string> project_path);
boost::asio::awaitable<Result<std::string, std::string>> add_verification_workflow_to_claude_md(
    shell::ApplicationHandle app, std::string project_path);
// A success without a value is not an error, and the two must be told apart by the caller.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> load_task_board_state(
    shell::ApplicationHandle app, std::string project_path);
// This and the other task-board calls fail with a "Database error" text while the main database is
// not ready.
boost::asio::awaitable<Result<void, std::string>> save_task_board_state(shell::ApplicationHandle app,
                                                                        std::string project_path,
                                                                        std::string state_json);
boost::asio::awaitable<Result<void, std::string>> archive_task_plan_cmd(shell::ApplicationHandle app,
                                                                        std::string plan_id);
// Takes the plan's id, not the project path that the load and save calls take.
boost::asio::awaitable<Result<void, std::string>> delete_task_plan_cmd(shell::ApplicationHandle app,
                                                                       std::string plan_id);

}  // namespace qz::commands
