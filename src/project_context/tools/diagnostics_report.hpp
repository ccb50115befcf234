#pragma once
// The plain-text diagnostics report the user copies: the scope's head lines,
// its sources, exclusions, recent jobs and recovery notes, then the
// manager-wide counters and estimates. Every line ends with "\n"; texts from
// the store and the sources are shown in their sanitised display form.

#include <optional>
#include <string>

#include "project_context/model/context_metrics.hpp"
#include "project_context/tools/context_records.hpp"

namespace qz::project_context {

// `home` is the folder paths are shown relative to ($HOME when not given).
[[nodiscard]] std::string render_diagnostics_report(const ProjectContextDiagnostics& diagnostics,
                                                    const ContextMetrics& metrics,
                                                    const std::optional<std::string>& home);
[[nodiscard]] std::string render_diagnostics_report(const ProjectContextDiagnostics& diagnostics,
                                                    const ContextMetrics& metrics);

}  // namespace qz::project_context
