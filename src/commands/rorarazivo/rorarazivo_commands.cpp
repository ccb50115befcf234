/*
 * Carries the spec writer's calls to the documentation functions by one of three routes. Listing
 * and reading specs and reading project files run as blocking pool jobs and use no database.
 * Saving, deleting, context, parity, repair and workflow calls hand the main database to a
 * documentation coroutine and await it. The task-board calls go through on_task_plans, which
 * insists on a database and runs the body on the pool. Where a pool job returns a Result, joined
 * folds its two layers of failure into one string error.
 */
#include "commands/rorarazivo/rorarazivo_commands.hpp"

#include <memory>

#include "agents/app_state.hpp"
#include "commands/main_database.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "documentation/spec_writer/parity_verification.hpp"
#include "documentation/spec_writer/spec_context.hpp"
#include "documentation/spec_writer/task_board.hpp"
#include "documentation/spec_writer/verification_workflow.hpp"

namespace qz::commands {
namespace {

// Flattens a pool result. If the job did not finish, its error text becomes the error; if it
// finished with an error of its own, that error passes through unchanged; otherwise the value
// does. T may be void, since the inner Result is moved as a whole.
template <class T>
Result<T, std::string> joined(Result<Result<T, std::string>, rt::JoinError> done) {
  if (!done.has_value()) return fail(done.error().display());
  return std::move(*done);
}

// A task-board body on the blocking pool with the main database.
template <class T, class Body>
boost::asio::awaitable<Result<T, std::string>> on_task_plans(shell::ApplicationHandle app, Body body) {
  // The handle is fetched and tested before a job is made, so a database that is not ready is
  // reported without using the pool.
  auto database = main_database(app);
  if (!database) co_return fail(std::string("Database error: database not ready"));
  // The job carries its own copy of the handle and the body. The lambda is not mutable, so the
  // body is called as const: it may read its captures but not move them out.
  auto job = [database, body = std::move(body)] { return body(*database); };
  auto done = co_await rt::run_blocking(std::move(job));
  // T is named because the caller states it; the body must return exactly Result<T, std::string>
  // for this to compile.
  co_return joined<T>(std::move(done));
}

}  // namespace

boost::asio::awaitable<Result<std::vector<documentation::SpecDocumentInfo>, std::string>> list_spec_documents(
    std::string project_path) {
  // Capturing by reference relies on this frame, which holds project_path, staying suspended until
  // the job ends. A job that could outlive the await would need copies instead.
  auto done = co_await rt::run_blocking([&] { return documentation::list_spec_documents(project_path); });
  co_return joined<std::vector<documentation::SpecDocumentInfo>>(std::move(done));
}

boost::asio::awaitable<Result<std::string, std::string>> read_spec_document(std::string project_path,
                                                                            std::string filename) {
  auto done = co_await rt::run_blocking([&] { return documentation::read_spec_document(project_path, filename); });
  co_return joined<std::string>(std::move(done));
}

// Passes the database handle on untested, unlike on_task_plans, so a missing database is for the
// documentation coroutine to deal with. The overwrite flag is also passed on without a look at the
// store here.
boost::asio::awaitable<Result<std::string, std::string>> save_spec_document(shell::ApplicationHandle app,
                                                                            std::string project_path,
                                                                            std::string filename, std::string content,
                                                                            bool overwrite) {
  co_return co_await documentation::save_spec_document(main_database(app), std::move(project_path), std::move(filename),
                                                       std::move(content), overwrite);
}

boost::asio::awaitable<Result<void, std::string>> delete_spec_document(shell::ApplicationHandle app,
                                                                       std::string project_path, std::string filename) {
  co_return co_await documentation::delete_spec_document(main_database(app), std::move(project_path),
                                                         std::move(filename));
}

// An absent max_lines is handed on as absent; no default is put in at this level.
boost::asio::awaitable<std::vector<documentation::ProjectFileExcerpt>> read_project_files(
    std::string project_path, std::vector<std::string> file_paths, std::optional<std::uint64_t> max_lines) {
  auto done =
      co_await rt::run_blocking([&] { return documentation::read_project_files(project_path, file_paths, max_lines); });
  // The return type has no room for an error, so a pool job that did not finish gives an empty
  // list, just as a run that found no excerpts would.
  if (!done.has_value()) co_return std::vector<documentation::ProjectFileExcerpt>();
  co_return std::move(*done);
}

// Yields plain text with no error channel, so whatever goes wrong in the gathering has to show in
// the text or not at all.
boost::asio::awaitable<std::string> gather_spec_context(shell::ApplicationHandle app, std::string project_path) {
  co_return co_await documentation::gather_spec_context(main_database(app), std::move(project_path));
}

boost::asio::awaitable<Result<std::vector<documentation::ActionParityResult>, std::string>> verify_action_parity(
    shell::ApplicationHandle app, std::string project_root, std::vector<documentation::ActionParityRequest> actions) {
  co_return co_await documentation::verify_action_parity(main_database(app), std::move(project_root),
                                                         std::move(actions));
}

boost::asio::awaitable<Result<documentation::SessionPlanRecovery, std::string>> recover_session_plan(
    shell::ApplicationHandle app, std::string spec_markdown, std::string diagnosis, std::string provider,
    std::string api_key, std::string model, std::string filename, std::optional<std::string> project_path) {
  // Gathers the loose arguments into one owned request, so the repair refers to none of this
  // frame's strings. Designated initialisers must keep the order in which the struct declares its
  // fields.
  documentation::SessionPlanRepairRequest request{.spec_markdown = std::move(spec_markdown),
                                                  .diagnosis = std::move(diagnosis),
                                                  .provider = std::move(provider),
                                                  .api_key = std::move(api_key),
                                                  .model = std::move(model),
                                                  .filename = std::move(filename),
                                                  .project_path = std::move(project_path)};
  co_return co_await documentation::recover_session_plan(main_database(app), std::move(request));
}

boost::asio::awaitable<Result<std::string, std::string>> add_verification_workflow_to_claude_md(
    shell::ApplicationHandle app, std::string project_path) {
  co_return co_await documentation::add_verification_workflow_to_claude_md(main_database(app), std::move(project_path));
}

// Has three outcomes: an error, a success holding text, and a success holding nothing. Callers
// must test the inner optional as well as the Result.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> load_task_board_state(
    shell::ApplicationHandle app, std::string project_path) {
  // The path is copied into the body, because the body travels on into a pool job.
  auto body = [project_path](storage::Database& database) {
    return documentation::load_task_board_state(database, project_path);
  };
  co_return co_await on_task_plans<std::optional<std::string>>(app, std::move(body));
}

// The state is handled as opaque text here: it is neither parsed nor checked before it is stored.
boost::asio::awaitable<Result<void, std::string>> save_task_board_state(shell::ApplicationHandle app,
                                                                        std::string project_path,
                                                                        std::string state_json) {
  auto body = [project_path, state_json](storage::Database& database) {
    return documentation::save_task_board_state(database, project_path, state_json);
  };
  co_return co_await on_task_plans<void>(app, std::move(body));
}

// The plan id alone picks the plan; no project path goes with it, so the caller must already hold
// the right id.
boost::asio::awaitable<Result<void, std::string>> archive_task_plan_cmd(shell::ApplicationHandle app,
                                                                        std::string plan_id) {
  auto body = [plan_id](storage::Database& database) { return documentation::archive_task_plan(database, plan_id); };
  co_return co_await on_task_plans<void>(app, std::move(body));
}

boost::asio::awaitable<Result<void, std::string>> delete_task_plan_cmd(shell::ApplicationHandle app,
                                                                       std::string plan_id) {
  // The body hands back the documentation function's own Result, so its error reaches the caller
  // word for word.
  auto body = [plan_id](storage::Database& database) { return documentation::delete_task_plan(database, plan_id); };
  co_return co_await on_task_plans<void>(app, std::move(body));
}

}  // namespace qz::commands
