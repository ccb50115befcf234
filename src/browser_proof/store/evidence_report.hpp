#pragma once
// The evidence report of one run: evidence/<runId>/report.json read strictly,
// else through the compatibility reading of older shapes; without a report,
// a partial one rebuilt from the journey batch files an interrupted run left
// behind, completed from the run's own record. Nothing when there is neither.

#include <optional>
#include <string>
#include <string_view>

#include "browser_proof/store/bp_evidence_records.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::browser_proof {

// "Failed to read evidence report: …", "Failed to parse evidence report:
// {strict}; compatibility parse also failed: {second}", "Failed to list
// partial journey evidence: …", "Failed to read partial journey evidence
// '{path}': …", "Failed to parse partial journey evidence '{path}': …".
Result<std::optional<BpEvidenceReport>, std::string> read_bp_evidence_report(
    std::string_view project_path, std::string_view run_id, const time::Clock& clock = time::system_clock());

}  // namespace qz::browser_proof
