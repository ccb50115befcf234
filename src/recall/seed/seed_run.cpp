/*
 * Runs a seed in three stages: a blocking job gathers notes and content, the coroutine settles the
 * manifest text, and a second blocking job writes it, reindexes and reads the status. SeedGathered
 * carries the vault row id, the partly filled report and the content from the first stage to the
 * last. File and database work goes to the blocking pool, while the model call is awaited between
 * the jobs. The vault lock is held throughout, and the first error from either job ends the run.
 */
#include "recall/seed/seed_run.hpp"

#include <sys/stat.h>

#include <chrono>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/llm_client/http_model_client.hpp"
#include "recall/seed/git_seed_signals.hpp"
#include "recall/seed/memory_import.hpp"
#include "recall/seed/seed_manifest.hpp"
#include "recall/seed/seed_notes.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "recall/vault/vault_rows.hpp"
#include "settings/settings_store.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kManifestTarget = "quillarbor_lib::recall::seed::manifest_starter";

// What the run has gathered before the manifest step.
struct SeedGathered {
  std::int64_t vault_id = 0;
  settings::RecallSeedReport report;
  SeedContent content;
  // Taken during gathering and relied on later without a new check, which fits because the vault
  // lock is held from before gathering until the end.
  bool manifest_exists = false;
};

// Runs on the blocking pool. The folder and the vault row come first, as the later steps write
// notes into the folder and the reindex needs the row id. Notes written here before a failing step
// remain, and a repeated run skips them.
Result<SeedGathered, RecallVaultError> gather(storage::Database& database, const std::string& project_path) {
  const std::string vault = vault_folder_of(project_path);
  SeedGathered gathered;
  QZ_TRY_VOID(ensure_vault_folder(project_path));
  QZ_TRY(gathered.vault_id, open_recall_vault_row(database, project_path, vault, false));
  QZ_TRY(const MemoryImportResult memory, ingest_existing_project_memory(project_path, vault));
  gathered.report.ingest_existing_memory_files = static_cast<std::uint64_t>(memory.memory_notes);
  gathered.report.ingest_adrs = static_cast<std::uint64_t>(memory.decision_notes);
  QZ_TRY(const GitSeedSignals signals, collect_git_seed_signals(project_path));
  QZ_TRY(const std::int64_t patterns, seed_cochange_pattern_notes(vault, signals.cochange_pairs));
  QZ_TRY(const std::int64_t landmines, seed_hotspot_landmine_notes(vault, signals.bugfix_hotspots));
  gathered.report.seeded_cochange_patterns = static_cast<std::uint64_t>(patterns);
  gathered.report.seeded_hotspot_landmines = static_cast<std::uint64_t>(landmines);
  // Titles come from the hotspots themselves rather than from the notes just written, so they are
  // present even when every hotspot note already existed. Up to ten hotspots can become notes, but
  // no more than five reach the manifest.
  for (std::size_t i = 0; i < std::min<std::size_t>(5, signals.bugfix_hotspots.size()); ++i) {
    gathered.content.landmine_titles.push_back("Recurring bugfixes on `" + signals.bugfix_hotspots[i].path + "`");
  }
  gathered.content.conventions = memory.conventions;
  gathered.content.manifest_files = read_project_manifest_files(project_path);
  struct stat info {};
  // lstat looks at the entry itself, so a MANIFEST.md that is a link counts as existing even when
  // its target is gone.
  gathered.manifest_exists = ::lstat((std::filesystem::path(vault) / "MANIFEST.md").c_str(), &info) == 0;
  return gathered;
}

// Without a manifest value the write is skipped and the rest still runs. The reindex follows the
// write, and the status is read last so that it reflects the new index.
Result<ForceSeedResult, RecallVaultError> finish(storage::Database& database, const std::string& project_path,
                                                 SeedGathered gathered, std::optional<std::string> manifest) {
  const std::string vault = vault_folder_of(project_path);
  if (manifest) QZ_TRY_VOID(write_vault_manifest(vault, *manifest));
  QZ_TRY(const ReindexSummary summary, reindex_recall_vault(database, gathered.vault_id, vault));
  gathered.report.notes_indexed = static_cast<std::uint64_t>(summary.notes_indexed);
  QZ_TRY(auto status, get_recall_vault_status(database, project_path));
  return ForceSeedResult{.report = std::move(gathered.report), .status = std::move(status)};
}

// Flattens two layers of failure into one text: the outer one means the pool job did not complete,
// the inner one that it completed with a vault error. The outer layer has to be tested first, as
// the inner result exists only when it holds a value.
template <class T>
Result<T, std::string> shown(Result<Result<T, RecallVaultError>, rt::JoinError> done) {
  if (!done.has_value()) return fail(done.error().display());
  if (!done->has_value()) return fail(done->error().display());
  return std::move(**done);
}

}  // namespace

SeedServices default_seed_services() {
  // Settings are read when the loader is called, not here, so a run sees the settings as they are
  // at its start.
  return SeedServices{.load_settings = [] { return settings::load_app_settings(); },
                      .model = make_recall_model_client()};
}

boost::asio::awaitable<Result<ForceSeedResult, std::string>> seed_recall_vault(
    storage::Database& database, std::string project_path, SeedServices services) {
  if (!is_existing_directory(project_path)) co_return fail("project path does not exist: " + project_path);
  // The guard lives in the coroutine frame until the return, so it also covers the wait for the
  // model. A second run on the same vault waits here and then finds the notes and manifest of the
  // first.
  auto guard = co_await vault_mutex_for(vault_folder_of(project_path)).lock();
  settings::AppSettings app_settings;
  if (services.load_settings) {
    if (auto loaded = services.load_settings()) app_settings = std::move(*loaded);
  }
  const settings::RecallConfig& recall = app_settings.recall;
  const std::string api_key = recall_provider_api_key(app_settings.api_keys, recall.harvester_provider);

  // Started once the lock is held and the settings are loaded, so elapsed_ms leaves out both but
  // includes the model call.
  const auto started = std::chrono::steady_clock::now();
  // The database is captured by reference and must outlive the run; the path is copied because the
  // second job needs it too.
  auto gathered_job = [&database, project_path] { return gather(database, project_path); };
  auto gathered_done = co_await rt::run_blocking(std::move(gathered_job));
  QZ_CO_TRY(SeedGathered gathered, shown<SeedGathered>(std::move(gathered_done)));

  std::optional<std::string> manifest;
  // The order of the cases matters: an existing manifest or empty content is settled before any
  // model call is made, and both leave the optional empty so that nothing is written. A missing
  // key, provider or model goes to the template without a warning.
  if (gathered.manifest_exists) {
    gathered.report.manifest_outcome = "already-exists";
  } else if (gathered.content.empty()) {
    gathered.report.manifest_outcome = "skipped";
  } else if (services.model && !api_key.empty() && !recall.harvester_provider.empty() &&
             !recall.harvester_model.empty()) {
    RecallSelectionRequest request{.provider = recall.harvester_provider,
                                   .model = recall.harvester_model,
                                   .system_text = std::string(seed_manifest_system_prompt()),
                                   .user_text = build_seed_user_message(gathered.content),
                                   .thinking = recall.harvester_thinking,
                                   .timeout = std::chrono::seconds(30)};
    auto reply = co_await services.model->complete(std::move(request), api_key, app_settings.model_pricing);
    if (reply.has_value()) {
      manifest = strip_manifest_fences(reply->text);
      gathered.report.manifest_outcome = "llm-written";
    } else {
      QZ_LOG_WARN(kManifestTarget, "[recall.manifest] LLM call failed ({}); using fallback", reply.error());
      manifest = render_fallback_manifest(gathered.content);
      gathered.report.manifest_outcome = "fallback-written";
    }
  } else {
    manifest = render_fallback_manifest(gathered.content);
    gathered.report.manifest_outcome = "fallback-written";
  }

  // The lambda is mutable so that the captured values can be moved on into finish; the job can
  // therefore run only once, and the outer gathered and manifest must not be used after this
  // point.
  auto finish_job = [&database, project_path, gathered = std::move(gathered),
                     manifest = std::move(manifest)]() mutable {
    return finish(database, project_path, std::move(gathered), std::move(manifest));
  };
  auto finished = co_await rt::run_blocking(std::move(finish_job));
  QZ_CO_TRY(ForceSeedResult result, shown<ForceSeedResult>(std::move(finished)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The cast to whole milliseconds cuts off the fraction, so 1999.9 ms is reported as 1999. The
  // steady clock does not run backwards, so the count is not negative.
  result.report.elapsed_ms = static_cast<settings::Uint128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  co_return result;
}

}  // namespace qz::recall
