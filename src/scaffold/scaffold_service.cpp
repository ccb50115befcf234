/*
 * Offers guide storage and CLAUDE.md generation as awaitable calls. The guide methods wrap the
 * free function of the same name in a closure that owns its arguments and hand it to on_database.
 * Generation works on project files instead, so it runs on the blocking pool while a repository
 * mutation guard is held.
 */
#include "scaffold/scaffold_service.hpp"

#include <utility>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "scaffold/claude_md_file.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::scaffold {

using storage::Database;

// Only a reference is kept, so the database must outlive the service.
ScaffoldService::ScaffoldService(Database& database) : database_(database) {}

boost::asio::awaitable<Result<std::string, std::string>> ScaffoldService::save_guide(std::string project_path,
                                                                                     std::string data_json) {
  // The time is taken when the closure is built, so a wait before the job runs does not shift the
  // timestamp.
  return storage::on_database(database_, [project_path = std::move(project_path), data_json = std::move(data_json),
                                          now_ms = time::unix_millis()](Database& database) {
    // The namespace prefix is needed: inside the class the bare name would find the member
    // function instead.
    return scaffold::save_guide(database, project_path, data_json, now_ms);
  });
}

boost::asio::awaitable<Result<std::optional<ImplementationGuide>, std::string>> ScaffoldService::load_guide(
    std::string project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    return scaffold::load_guide(database, project_path);
  });
}

boost::asio::awaitable<Result<void, std::string>> ScaffoldService::update_guide_data(std::string guide_id,
                                                                                     std::string data_json) {
  return storage::on_database(database_,
                              [guide_id = std::move(guide_id), data_json = std::move(data_json)](Database& database) {
                                return scaffold::update_guide_data(database, guide_id, data_json);
                              });
}

boost::asio::awaitable<Result<void, std::string>> ScaffoldService::delete_guide(std::string guide_id) {
  return storage::on_database(database_, [guide_id = std::move(guide_id)](Database& database) {
    return scaffold::delete_guide(database, guide_id);
  });
}

boost::asio::awaitable<Result<void, std::string>> ScaffoldService::delete_guides_for_project(
    std::string project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    return scaffold::delete_guides_for_project(database, project_path);
  });
}

boost::asio::awaitable<Result<std::string, std::string>> ScaffoldService::generate_claude_md(
    std::string project_path) {
  // Copies the path, because the original is moved into the job further down.
  std::vector<std::string> repositories{project_path};
  QZ_CO_TRY(auto guard,
            co_await merge_integration::await_repository_mutation_guard(&database_, std::move(repositories)));
  auto generation = [project_path = std::move(project_path)] { return scaffold::generate_claude_md(project_path); };
  auto done = co_await rt::run_blocking(std::move(generation));
  // Released as soon as the job has ended and before its result is examined, so success and
  // failure both let go of the repository here.
  guard.reset();
  if (!done.has_value()) co_return fail(done.error().display());
  // The job's own result, text or error, is passed on unchanged; only a failure of the pool run is
  // turned into text above.
  co_return std::move(*done);
}

}  // namespace qz::scaffold
