/*
 * Forwards each verb to the matching receipt command, adding the database the service was built
 * on. The verbs that change a run hand back the command's awaitable as it is, without being
 * coroutines themselves, while the load and the listing return their finished result. Checks,
 * locking and failure texts therefore belong to the commands, and a change of rule is made there.
 */
#include "merge_integration/merge_integration_service.hpp"

#include <utility>

#include "merge_integration/receipt_commands.hpp"

namespace qz::merge_integration {

// Keeps a reference and does not own the database, which must outlive the service.
MergeIntegrationService::MergeIntegrationService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> MergeIntegrationService::reserve_run(
    ReceiptSessionTables tables, storage::MergeIntegrationRun run, RepositoryWriterCheck writers) {
  return reserve_merge_integration_run(database_, tables, std::move(run), std::move(writers));
}

// The expected revision is passed on as the caller gave it; nothing is compared here.
boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> MergeIntegrationService::persist_run(
    ReceiptSessionTables tables, storage::MergeIntegrationRun run, std::int64_t expected_revision) {
  return persist_merge_integration_run(database_, tables, std::move(run), expected_revision);
}

boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>>
MergeIntegrationService::force_release_run(std::string run_id, std::int64_t expected_revision,
                                           std::string acknowledgement) {
  return force_release_merge_integration_run(database_, std::move(run_id), expected_revision,
                                             std::move(acknowledgement));
}

boost::asio::awaitable<Result<void, std::string>> MergeIntegrationService::dismiss_run(
    std::string run_id, std::int64_t expected_revision) {
  return dismiss_merge_integration_run(database_, std::move(run_id), expected_revision);
}

// An empty optional means no such run, which is distinct from a failed read.
Result<std::optional<storage::StoredMergeIntegrationRun>, std::string> MergeIntegrationService::load_run(
    const std::string& run_id) {
  return load_merge_integration_run(database_, run_id);
}

Result<std::vector<storage::StoredMergeIntegrationRun>, std::string> MergeIntegrationService::list_runs(
    bool include_finished) {
  return list_merge_integration_runs(database_, include_finished);
}

}  // namespace qz::merge_integration
