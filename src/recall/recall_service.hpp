#pragma once
// RecallService: what the recall panel's vault commands call, one service
// registered among the managed state objects and built on the open main
// database.
//
// The recall folder: `enricher/` the prompt's recall brief and the
// enrichment log; `harvester/` the commit watchers' hold table, the watcher
// task and the harvest of one commit with its log; `index/` the note file
// format, the database mirror of notes with its reindex and the note
// queries; `seed/` the seed run; `llm_client/` the recall model client;
// `rorarazivo/` the spec writer's recall context section and the
// notes-for-paths lookup; `vault/` the vault rows, status and health, the
// files written beneath the vault, the per-vault lock, reindex and decision
// notes; `store/recall_stats` the status views' reads; the root: note
// weights, outcomes, time texts, the list limit and the vault status record.
//
// What the service keeps between calls: nothing but the database, so it
// needs no lock or strand of its own. The commit watchers' hold table is not
// the service's: the session core reaches it through `AppState`, where the
// recall subsystem's set-up step installs it. The reindex, the decision note
// and the seed run hold the vault's lock (`vault/vault_files.hpp`) across
// their work; the reads take no lock.
//
// Database and file work runs on the blocking pool; a job that does not
// complete answers its join failure's text, a refused step its own text.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "recall/enricher/enrichment_records.hpp"
#include "recall/harvester/harvest_log.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/seed/seed_run.hpp"
#include "recall/vault/vault_maintenance.hpp"
#include "recall/vault/vault_overview.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

class RecallService {
 public:
  explicit RecallService(storage::Database& database);
  RecallService(const RecallService&) = delete;
  RecallService& operator=(const RecallService&) = delete;

  // The project's vault as the panel shows it; an existing project folder's
  // vault is registered on the way.
  boost::asio::awaitable<Result<RecallStatusResult, std::string>> read_status(std::string project_path);
  boost::asio::awaitable<Result<RecallHealth, std::string>> read_health(std::string project_path);

  // The vault's writes, each under the vault's lock.
  boost::asio::awaitable<Result<RecallReindexResult, std::string>> reindex_vault(std::string project_path);
  // True when the note file was new.
  boost::asio::awaitable<Result<bool, std::string>> write_decision_note(std::string project_path, std::string title,
                                                                        std::string body);
  // A seed run with the application's settings and recall model client.
  boost::asio::awaitable<Result<ForceSeedResult, std::string>> seed_vault(std::string project_path);

  // The logs, newest first; `limit` 20 when absent, else 1..200.
  boost::asio::awaitable<Result<std::vector<storage::RecallEnrichmentRow>, std::string>> list_enrichments(
      std::string project_path, std::optional<std::int64_t> limit);
  boost::asio::awaitable<Result<std::vector<storage::RecallHarvestRow>, std::string>> list_harvests(
      std::string project_path, std::optional<std::int64_t> limit);

  // The notes recorded on the paths in the project's registered vault (none
  // registered: empty), at most 25.
  boost::asio::awaitable<Result<std::vector<RecallNoteRow>, std::string>> find_notes_for_paths(
      std::string project_path, std::vector<std::string> paths);

 private:
  storage::Database& database_;
};

}  // namespace qz::recall
