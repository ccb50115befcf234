#pragma once
// The plain reads of a project's browser-proof store: the configuration, the
// schedule list, and one run or one finding by its id. Each file is read
// whole as UTF-8 and decoded by its record's reader; a configuration or list
// that is not there reads as none. The texts name an id as received.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_proof/store/bp_definition_records.hpp"
#include "browser_proof/store/bp_journey_records.hpp"
#include "browser_proof/store/bp_result_records.hpp"
#include "core/result.hpp"

namespace qz::browser_proof {

// A store file read whole as UTF-8: the system's text, or "stream did not
// contain valid UTF-8", on failure.
Result<std::string, std::string> read_store_text(const std::filesystem::path& path);
// Whether the file system gives the path's metadata (following links).
[[nodiscard]] bool store_file_present(const std::filesystem::path& path);

// config.json; nothing when the file cannot be found. "Failed to read
// config.json: {system error}", "Failed to parse config.json: {decoder error}".
Result<std::optional<BpBrowserProofConfig>, std::string> read_bp_config(std::string_view project_path);
// schedules.json, as a whole (one bad element fails the list); empty when
// the file cannot be found. "Failed to read schedules.json: …", "Failed to
// parse schedules.json: …".
Result<std::vector<BpSchedule>, std::string> read_bp_schedules(std::string_view project_path);

// catalogue.json and environments.json, as schedules.json.
Result<std::vector<BpCatalogueItem>, std::string> read_bp_catalogue(std::string_view project_path);
Result<std::vector<BpEnvironment>, std::string> read_bp_environments(std::string_view project_path);

// The file name of a contract id: every character but ASCII letters, digits,
// '_', '-' and '.' becomes one '_' (a character beyond ASCII one '_'
// whatever its length), leading and trailing dots go, and nothing left is
// "item".
[[nodiscard]] std::string contract_file_stem(std::string_view contract_id);
// contracts/<stem>.contract.json. "Failed to read journey contract
// '{contractId}': …", "Failed to parse journey contract '{contractId}': …".
Result<BpJourneyContract, std::string> read_bp_journey_contract(std::string_view project_path,
                                                                std::string_view contract_id);

// runs/<runId>.json. "Failed to read run {runId}: {system error}", "Failed to
// parse run {runId}: {decoder error at line L column C}"; an id that is not
// one plain component is refused before anything is read.
Result<BpRun, std::string> read_bp_run(std::string_view project_path, std::string_view run_id);
// findings/<id>.json, with the same texts for "finding".
Result<BpFinding, std::string> read_bp_finding(std::string_view project_path, std::string_view finding_id);
// The run of a run id, or nothing when it cannot be read or decoded.
std::optional<BpRun> find_bp_run(std::string_view project_path, std::string_view run_id);

}  // namespace qz::browser_proof
