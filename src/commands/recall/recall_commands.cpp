/*
 * Answers the recall commands, mostly by fetching the main database from the application state and
 * handing it to recall's functions. Status, health and the notes on paths go through on_vault; the
 * two log listings and opening the folder build their own blocking-pool job; reindexing, seeding
 * and decision notes await recall's coroutines directly. A missing database ends a command early
 * with the same error text, and pool failures are turned into plain strings.
 */
#include "commands/recall/recall_commands.hpp"

#include <memory>

#include "agents/app_state.hpp"
#include "commands/main_database.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/opener/system_opener.hpp"
#include "recall/enricher/enrichment_records.hpp"
#include "recall/harvester/harvest_log.hpp"
#include "recall/rorarazivo/context_section.hpp"
#include "recall/seed/seed_run.hpp"
#include "recall/vault/vault_maintenance.hpp"

namespace qz::commands {
namespace {

// Runs a vault body on the blocking pool with the shared main database.
template <class T, class Body>
boost::asio::awaitable<Result<T, std::string>>
on_vault(shell::ApplicationHandle app, Body body) {
  // The lookup gives null when no AppState is registered, which becomes an error reply before
  // anything is queued.
  const auto *state = app.state().try_get<agents::AppState>();
  if (state == nullptr)
    co_return fail(std::string("database error: database not ready"));
  // The job captures its own copy of this handle, so the pool thread does not have to reach into
  // AppState.
  auto database = state->database;
  auto job = [database, body = std::move(body)] { return body(*database); };
  // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
  // whether the body succeeded. The outer has to be checked first, because the inner exists only
  // if the job ran.
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value())
    co_return fail(done.error().display());
  if (!done->has_value())
    co_return fail(done->error().display());
  // The first star takes off the pool's result and the second the body's, leaving the bare value
  // to move out.
  co_return std::move(**done);
}

} // namespace

boost::asio::awaitable<Result<recall::RecallReindexResult, std::string>>
recall_reindex(shell::ApplicationHandle app, std::string project_path) {
  auto database = main_database(app);
  // Tested before the move below gives the handle away.
  if (!database)
    co_return fail(std::string("database error: database not ready"));
  // Awaited here and not sent through on_vault, because the reindex is itself a coroutine and
  // on_vault expects a body that returns its result directly.
  co_return co_await recall::reindex_project_vault_locked(std::move(database), std::move(project_path));
}

boost::asio::awaitable<Result<bool, std::string>>
recall_write_decision_note(shell::ApplicationHandle app, std::string project_path, std::string title,
                           std::string body) {
  auto database = main_database(app);
  if (!database)
    co_return fail(std::string("database error: database not ready"));
  // Title and body are both strings, so a swap would compile; the title goes first.
  co_return co_await recall::write_decision_note_locked(std::move(database), std::move(project_path), std::move(title),
                                                        std::move(body));
}

boost::asio::awaitable<Result<recall::ForceSeedResult, std::string>>
recall_force_seed(shell::ApplicationHandle app, std::string project_path) {
  auto database = main_database(app);
  if (!database)
    co_return fail(std::string("database error: database not ready"));
  // The seed run receives its services as an argument, and this command supplies the default set.
  co_return co_await recall::seed_recall_vault(std::move(database), std::move(project_path),
                                               recall::default_seed_services());
}

boost::asio::awaitable<Result<recall::RecallStatusResult, std::string>>
recall_status(shell::ApplicationHandle app, std::string project_path) {
  // The body owns a copy of the path, so it does not depend on this function's parameter; on_vault
  // supplies the database when the job runs.
  auto body = [project_path](storage::Database &database) {
    return recall::recall_status(database, project_path);
  };
  auto result =
      co_await on_vault<recall::RecallStatusResult>(app, std::move(body));
  co_return result;
}

boost::asio::awaitable<Result<std::vector<storage::RecallEnrichmentRow>, std::string>>
recall_get_enrichments(shell::ApplicationHandle app, std::string project_path, std::optional<std::int64_t> limit) {
  auto database = main_database(app);
  if (!database)
    co_return fail(std::string("database error: database not ready"));
  // The job owns all it reads. An absent limit is passed on as absent, leaving the default to the
  // listing.
  auto job = [database, project_path = std::move(project_path), limit] {
    return recall::list_enrichment_records(*database, project_path, limit);
  };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value())
    co_return fail(done.error().display());
  // One star only, unlike on_vault: it takes off the pool's result, and what the listing returned
  // becomes the reply.
  co_return std::move(*done);
}

boost::asio::awaitable<Result<std::vector<storage::RecallHarvestRow>, std::string>>
recall_get_harvests(shell::ApplicationHandle app, std::string project_path, std::optional<std::int64_t> limit) {
  auto database = main_database(app);
  if (!database)
    co_return fail(std::string("database error: database not ready"));
  // Built like the enrichment job, over the harvest log.
  auto job = [database, project_path = std::move(project_path), limit] {
    return recall::list_harvest_records(*database, project_path, limit);
  };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value())
    co_return fail(done.error().display());
  co_return std::move(*done);
}

boost::asio::awaitable<Result<std::vector<recall::RecallNoteRow>, std::string>> recall_get_notes_for_paths(
    shell::ApplicationHandle app, std::string project_path, std::vector<std::string> paths) {
  // Both arguments are moved in because nothing here uses them afterwards.
  auto body = [project_path = std::move(project_path), paths = std::move(paths)](storage::Database& database) {
    return recall::recall_notes_for_paths(database, project_path, paths);
  };
  co_return co_await on_vault<std::vector<recall::RecallNoteRow>>(app, std::move(body));
}

boost::asio::awaitable<Result<recall::RecallHealth, std::string>>
recall_get_health(shell::ApplicationHandle app, std::string project_path) {
  auto body = [project_path](storage::Database &database) {
    return recall::recall_health(database, project_path);
  };
  auto result = co_await on_vault<recall::RecallHealth>(app, std::move(body));
  co_return result;
}


// Opening hands the folder to the desktop, which may block briefly.
boost::asio::awaitable<Result<void, std::string>>
recall_open_vault(shell::ApplicationHandle app, std::string project_path) {
  // The opener is resolved before the job is queued, so the pool thread works with the opener and
  // not the application handle.
  auto job = [opener = opener::application_opener(app),
              project_path = std::move(project_path)] {
    return recall::open_vault_folder(*opener, project_path);
  };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value())
    co_return fail(done.error().display());
  // A failure to open the folder travels inside this result; only a failure of the pool is handled
  // above.
  co_return std::move(*done);
}

} // namespace qz::commands
