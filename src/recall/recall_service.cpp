/*
 * Answers the recall panel's calls with awaitables, keeping blocking reads off the caller's
 * thread. The status, health, log and note lookups wrap a synchronous function in a lambda for
 * `on_blocking_pool`, which folds a failed job and a refused read into one text error. Reindex,
 * decision note and seeding are handed to functions that return awaitables themselves. The calls
 * share one borrowed `Database`, which must outlive the service and any call still running.
 */
#include "recall/recall_service.hpp"

#include <type_traits>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "recall/rorarazivo/context_section.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {
namespace {

// The two overloads let `on_blocking_pool` serve reads that fail with plain text as well as those
// that fail with a `RecallVaultError`.
std::string refusal_text(const std::string& text) { return text; }
std::string refusal_text(const RecallVaultError& error) { return error.display(); }

// `read` on the blocking pool: the join failure's text when the job did not
// complete, else the read's own refusal as text.
template <class Read>
auto on_blocking_pool(Read read)
    -> boost::asio::awaitable<Result<typename std::invoke_result_t<Read&>::value_type, std::string>> {
  // The callable is moved into the job, so the strings it captured travel with it.
  auto done = co_await rt::run_blocking(std::move(read));
  if (!done.has_value()) co_return fail(done.error().display());
  // `done` is a result within a result: the outer one tells whether the job completed, the inner
  // one is the read's answer. The outer must be checked first, and `**done` then unwraps both.
  if (!done->has_value()) co_return fail(refusal_text(done->error()));
  co_return std::move(**done);
}

}  // namespace

RecallService::RecallService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<RecallStatusResult, std::string>> RecallService::read_status(std::string project_path) {
  // Captures a reference to the database itself instead of `this`, so the job needs the database
  // alive but not the service. The same holds for the other reads.
  return on_blocking_pool([&database = database_, project_path = std::move(project_path)] {
    return recall_status(database, project_path);
  });
}

boost::asio::awaitable<Result<RecallHealth, std::string>> RecallService::read_health(std::string project_path) {
  return on_blocking_pool([&database = database_, project_path = std::move(project_path)] {
    return recall_health(database, project_path);
  });
}

boost::asio::awaitable<Result<RecallReindexResult, std::string>> RecallService::reindex_vault(
    std::string project_path) {
  return reindex_project_vault_locked(database_, std::move(project_path));
}

boost::asio::awaitable<Result<bool, std::string>> RecallService::write_decision_note(std::string project_path,
                                                                                     std::string title,
                                                                                     std::string body) {
  return write_decision_note_locked(database_, std::move(project_path), std::move(title), std::move(body));
}

boost::asio::awaitable<Result<ForceSeedResult, std::string>> RecallService::seed_vault(std::string project_path) {
  // `default_seed_services()` is evaluated when this method is called, not when the returned
  // awaitable is awaited.
  return seed_recall_vault(database_, std::move(project_path), default_seed_services());
}

boost::asio::awaitable<Result<std::vector<storage::RecallEnrichmentRow>, std::string>>
RecallService::list_enrichments(std::string project_path, std::optional<std::int64_t> limit) {
  // The limit is passed on as given, absent or not; no default or clamp is applied here.
  return on_blocking_pool([&database = database_, project_path = std::move(project_path), limit] {
    return list_enrichment_records(database, project_path, limit);
  });
}

boost::asio::awaitable<Result<std::vector<storage::RecallHarvestRow>, std::string>> RecallService::list_harvests(
    std::string project_path, std::optional<std::int64_t> limit) {
  return on_blocking_pool([&database = database_, project_path = std::move(project_path), limit] {
    return list_harvest_records(database, project_path, limit);
  });
}

boost::asio::awaitable<Result<std::vector<RecallNoteRow>, std::string>> RecallService::find_notes_for_paths(
    std::string project_path, std::vector<std::string> paths) {
  // The lambda owns the path list as well, because the read runs after this method has returned.
  return on_blocking_pool([&database = database_, project_path = std::move(project_path), paths = std::move(paths)] {
    return recall_notes_for_paths(database, project_path, paths);
  });
}

}  // namespace qz::recall
