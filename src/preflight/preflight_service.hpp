#pragma once
// PreflightService: what the preflight commands that keep status rows or take
// the repository guard call, one service registered among the managed state
// objects and built on the open main database.
//
// The preflight folder: the strict YAML layer and its writer (`yaml_read`,
// `yaml_tree`, `yaml_write`); the manifest with its recipes (`manifest`,
// `manifest_construction`, `verification_recipe`), the catalog and its
// remediations, the status rows (`status_store`), the sealed secret file
// (`secret_store`); `verification/` the checks; the approval of a project's
// own checks (`recipe_approval`); the one installer runner
// (`installer_runner`) shared with the agent CLI installer
// (`cli_install_command`); the extraction of a manifest from a spec
// (`manifest_extraction`, `extraction_prompt`); the command bodies
// (`preflight_commands`) and the events they send (`preflight_events`).
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. Its verbs meet only in the
// database and in the locks of the engine they call: the auto install and the
// manifest generation hold the repository mutation guard of the project
// (with the worktree lifecycle lock) from start to end. The status rows are
// read and written in the command's own coroutine, not on the blocking pool.
// The manifest load, the detection and the secret store touch no database;
// their arms call their bodies directly.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "agents/install_run_result.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "preflight/extraction_records.hpp"
#include "preflight/preflight_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::preflight {

class PreflightService {
 public:
  explicit PreflightService(storage::Database& database);
  PreflightService(const PreflightService&) = delete;
  PreflightService& operator=(const PreflightService&) = delete;

  // The project's summary from its stored status rows.
  boost::asio::awaitable<Result<PreflightStatusSummary, std::string>> read_status(std::string project_path);

  // Checks, with their events on `app`; recipes that need approval are asked
  // through the confirmer managed on `app` before any check runs. Each
  // result is stored as the capability's status row.
  boost::asio::awaitable<Result<std::vector<PreflightCapabilityStatus>, std::string>> verify_all(
      shell::ApplicationHandle app, std::string project_path);
  boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> verify_one(shell::ApplicationHandle app,
                                                                                    std::string project_path,
                                                                                    std::string capability_id);
  boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> acknowledge_skip(
      shell::ApplicationHandle app, std::string project_path, std::string capability_id);

  // The catalog's automated installer of one capability, its output sent on
  // `app`, under the project's repository guard.
  boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> run_auto_install(
      shell::ApplicationHandle app, std::string project_path, std::string capability_id);

  // A new preflight.yaml from the spec, under the project's repository guard.
  boost::asio::awaitable<Result<ExtractionResult, std::string>> generate_manifest(ExtractionRequest request);

 private:
  storage::Database& database_;
};

}  // namespace qz::preflight
