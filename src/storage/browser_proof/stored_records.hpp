#pragma once
// The plain reads of a project's browser-proof store: one run or one finding
// by its id, each file read whole as UTF-8 and decoded by its record's
// reader. The texts name the id as received.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/browser_proof/bp_result_records.hpp"

namespace qz::storage {

// runs/<runId>.json. "Failed to read run {runId}: {system error}", "Failed to
// parse run {runId}: {decoder error at line L column C}"; an id that is not
// one plain component is refused before anything is read.
Result<BpRun, std::string> read_bp_run(std::string_view project_path, std::string_view run_id);
// findings/<id>.json, with the same texts for "finding".
Result<BpFinding, std::string> read_bp_finding(std::string_view project_path, std::string_view finding_id);
// The run of a run id, or nothing when it cannot be read or decoded.
std::optional<BpRun> find_bp_run(std::string_view project_path, std::string_view run_id);

}  // namespace qz::storage
