#pragma once
// The CLAUDE.md instruction file made from a project analysis.

#include <string>

#include "scaffold/project_analysis.hpp"

namespace qz::scaffold {

// The whole file: title, summary and stack always; structure, commands,
// database, environment, conventions and architecture notes when the record
// holds them. Values are written unchanged; every section ends with a blank
// line. Pure.
[[nodiscard]] std::string render_claude_md(const ProjectAnalysis& analysis);

}  // namespace qz::scaffold
