#pragma once
// The recall panel's vault commands: status, health, seeding, reindex,
// decision notes and opening the folder.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "recall/enricher/enrichment_records.hpp"
#include "recall/harvester/harvest_log.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/seed/seed_run.hpp"
#include "recall/vault/vault_maintenance.hpp"
#include "recall/vault/vault_overview.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<recall::RecallStatusResult, std::string>> recall_status(shell::ApplicationHandle app,
                                                                                      std::string project_path);
boost::asio::awaitable<Result<recall::RecallHealth, std::string>> recall_get_health(shell::ApplicationHandle app,
                                                                                    std::string project_path);
boost::asio::awaitable<Result<recall::RecallReindexResult, std::string>> recall_reindex(shell::ApplicationHandle app,
                                                                                       std::string project_path);
boost::asio::awaitable<Result<recall::ForceSeedResult, std::string>> recall_force_seed(shell::ApplicationHandle app,
                                                                                     std::string project_path);
boost::asio::awaitable<Result<bool, std::string>> recall_write_decision_note(shell::ApplicationHandle app,
                                                                             std::string project_path,
                                                                             std::string title, std::string body);
// Newest first; `limit` 20 when absent, else 1..200.
boost::asio::awaitable<Result<std::vector<storage::RecallEnrichmentRow>, std::string>> recall_get_enrichments(
    shell::ApplicationHandle app, std::string project_path, std::optional<std::int64_t> limit);
boost::asio::awaitable<Result<std::vector<storage::RecallHarvestRow>, std::string>> recall_get_harvests(
    shell::ApplicationHandle app, std::string project_path, std::optional<std::int64_t> limit);
// The notes recorded on the paths in the project's registered vault (none
// registered: empty), at most 25.
boost::asio::awaitable<Result<std::vector<recall::RecallNoteRow>, std::string>> recall_get_notes_for_paths(
    shell::ApplicationHandle app, std::string project_path, std::vector<std::string> paths);
// The opener registered in the application state (tests record with one),
// else the system's.
boost::asio::awaitable<Result<void, std::string>> recall_open_vault(shell::ApplicationHandle app,
                                                                    std::string project_path);

}  // namespace qz::commands
