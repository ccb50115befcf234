/*
 * Forwards each verb of the service to the free function that does the work, adding the database
 * where the command needs it. None of these methods is a coroutine: each returns the command's
 * awaitable as it is, and its own parameters are gone by then. The arguments are therefore moved
 * into the command instead of being lent to it.
 */
#include "preflight/preflight_service.hpp"

#include <utility>

#include "preflight/manifest_extraction.hpp"
#include "preflight/preflight_commands.hpp"

namespace qz::preflight {

// Only a reference is kept and handed on to the commands, so the database must outlive the service
// and every awaitable still running.
PreflightService::PreflightService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<PreflightStatusSummary, std::string>> PreflightService::read_status(
    std::string project_path) {
  return status_command(database_, std::move(project_path));
}

boost::asio::awaitable<Result<std::vector<PreflightCapabilityStatus>, std::string>> PreflightService::verify_all(
    shell::ApplicationHandle app, std::string project_path) {
  return verify_all_command(std::move(app), database_, std::move(project_path));
}

boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> PreflightService::verify_one(
    shell::ApplicationHandle app, std::string project_path, std::string capability_id) {
  return verify_one_command(std::move(app), database_, std::move(project_path), std::move(capability_id));
}

boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> PreflightService::acknowledge_skip(
    shell::ApplicationHandle app, std::string project_path, std::string capability_id) {
  return acknowledge_skip_command(std::move(app), database_, std::move(project_path), std::move(capability_id));
}

boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> PreflightService::run_auto_install(
    shell::ApplicationHandle app, std::string project_path, std::string capability_id) {
  return run_auto_install_command(std::move(app), database_, std::move(project_path), std::move(capability_id));
}

// The one verb whose body comes from manifest_extraction instead of preflight_commands.
boost::asio::awaitable<Result<ExtractionResult, std::string>> PreflightService::generate_manifest(
    ExtractionRequest request) {
  return generate_manifest_command(database_, std::move(request));
}

}  // namespace qz::preflight
