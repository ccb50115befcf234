/*
 * Gives the spec and task-board operations one object that holds the database. Most calls pass
 * their arguments to a free function and return its awaitable as it is. The four task-board calls
 * wrap a blocking function in a closure and run it on the blocking pool through one shared helper.
 * The object keeps no state of its own besides the database reference, so calls do not depend on
 * each other's order here.
 */
#include "documentation/spec_writer/spec_writer_service.hpp"

#include <type_traits>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "documentation/spec_writer/parity_verification.hpp"
#include "documentation/spec_writer/spec_context.hpp"
#include "documentation/spec_writer/spec_store.hpp"
#include "documentation/spec_writer/task_board.hpp"
#include "documentation/spec_writer/verification_workflow.hpp"
#include "storage/database.hpp"

namespace qz::documentation {
namespace {

using storage::Database;

// A task-board body on the blocking pool; a job that does not complete
// answers its join failure's text.
template <class Body>
auto on_task_plans(Database& database, Body body) -> boost::asio::awaitable<std::invoke_result_t<Body&, Database&>> {
  // The job owns `body` but holds the database by reference, so the database must outlive the job.
  // The body's own result is handed on unchanged, and its type must be one that `fail` with a text
  // converts to.
  auto done = co_await rt::run_blocking([&database, body = std::move(body)] { return body(database); });
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace

// Only the reference is kept, so the database must outlive this object and the work started
// through it.
SpecWriterService::SpecWriterService(Database& database) : database_(database) {}

boost::asio::awaitable<Result<std::string, std::string>> SpecWriterService::save_spec(std::string project_path,
                                                                                      std::string filename,
                                                                                      std::string content,
                                                                                      bool overwrite) {
  // Not a coroutine itself: the strings are moved into the callee's awaitable, and the work starts
  // when the caller awaits it.
  return save_spec_document(database_, std::move(project_path), std::move(filename), std::move(content), overwrite);
}

boost::asio::awaitable<Result<void, std::string>> SpecWriterService::delete_spec(std::string project_path,
                                                                                 std::string filename) {
  return delete_spec_document(database_, std::move(project_path), std::move(filename));
}

boost::asio::awaitable<std::string> SpecWriterService::gather_context(std::string project_path) {
  // This call returns a plain string, so the caller gets no separate error to test for.
  return gather_spec_context(database_, std::move(project_path));
}

boost::asio::awaitable<Result<std::vector<ActionParityResult>, std::string>> SpecWriterService::check_action_parity(
    std::string project_root, std::vector<ActionParityRequest> actions) {
  return verify_action_parity(database_, std::move(project_root), std::move(actions));
}

boost::asio::awaitable<Result<SessionPlanRecovery, std::string>> SpecWriterService::recover_session_plan(
    SessionPlanRepairRequest request) {
  // The qualification is needed: inside the member the bare name would find this method itself and
  // not the free function.
  return documentation::recover_session_plan(database_, std::move(request));
}

boost::asio::awaitable<Result<std::string, std::string>> SpecWriterService::add_verification_workflow(
    std::string project_path) {
  return add_verification_workflow_to_claude_md(database_, std::move(project_path));
}

boost::asio::awaitable<Result<std::optional<std::string>, std::string>> SpecWriterService::load_task_board(
    std::string project_path) {
  // The closure owns the path because it runs on the pool after this method has returned, when a
  // reference to the parameter would dangle.
  return on_task_plans(database_, [project_path = std::move(project_path)](Database& database) {
    return load_task_board_state(database, project_path);
  });
}

boost::asio::awaitable<Result<void, std::string>> SpecWriterService::save_task_board(std::string project_path,
                                                                                     std::string state_json) {
  // Both strings move into the closure for the same reason; the JSON text is passed through
  // without being parsed here.
  return on_task_plans(database_, [project_path = std::move(project_path),
                                   state_json = std::move(state_json)](Database& database) {
    return save_task_board_state(database, project_path, state_json);
  });
}

boost::asio::awaitable<Result<void, std::string>> SpecWriterService::archive_task_plan(std::string plan_id) {
  // The plan is addressed by its id alone, with no project path. The call inside is qualified
  // because the method hides the free function of the same name.
  return on_task_plans(database_, [plan_id = std::move(plan_id)](Database& database) {
    return documentation::archive_task_plan(database, plan_id);
  });
}

boost::asio::awaitable<Result<void, std::string>> SpecWriterService::delete_task_plan(std::string plan_id) {
  return on_task_plans(database_, [plan_id = std::move(plan_id)](Database& database) {
    return documentation::delete_task_plan(database, plan_id);
  });
}

}  // namespace qz::documentation
