#pragma once
// The bodies of the preflight commands; those that keep status rows or take
// the repository guard are called by `PreflightService` with the main
// database. Every command names the project by its folder path exactly as the
// interface sends it (the manifest's folder, the status rows' project id, the
// secret slots' prefix); it must be an absolute path. The manifest
// is read afresh by every command.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "agents/install_run_result.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "preflight/manifest.hpp"
#include "preflight/preflight_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::preflight {

// "projectPath must be an absolute path: <path>".
Result<void, std::string> require_absolute_project_path(const std::string& project_path);

boost::asio::awaitable<Result<Manifest, std::string>> load_manifest_command(std::string project_path);
boost::asio::awaitable<Result<PreflightStatusSummary, std::string>> status_command(storage::Database& database,
                                                                                   std::string project_path);
boost::asio::awaitable<Result<std::vector<PreflightDetectionHit>, std::string>> detect_existing_command(
    shell::ApplicationHandle app, std::string project_path);
boost::asio::awaitable<Result<std::vector<PreflightCapabilityStatus>, std::string>> verify_all_command(
    shell::ApplicationHandle app, storage::Database& database, std::string project_path);
boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> verify_one_command(shell::ApplicationHandle app,
                                                                                          storage::Database& database,
                                                                                          std::string project_path,
                                                                                          std::string capability_id);
boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> acknowledge_skip_command(
    shell::ApplicationHandle app, storage::Database& database, std::string project_path, std::string capability_id);
boost::asio::awaitable<Result<void, std::string>> store_secret_command(std::string project_path,
                                                                       std::string capability_id, std::string value);
boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> run_auto_install_command(
    shell::ApplicationHandle app, storage::Database& database, std::string project_path, std::string capability_id);

}  // namespace qz::preflight
