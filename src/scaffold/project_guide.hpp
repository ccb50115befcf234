#pragma once
// The CLAUDE.md guide written into a new project: what a quick look at the
// project finds (its name, description, language, package manager and
// scripts) and the Markdown made from it.

#include <filesystem>
#include <string>

#include "scaffold/project_analysis.hpp"

namespace qz::scaffold {

// Reads only: package.json (name, description, scripts) and which
// manifests are present. Never fails; what cannot be read stays empty.
[[nodiscard]] ProjectAnalysis analyze_project_for_guide(const std::filesystem::path& folder);

[[nodiscard]] std::string render_claude_md(const ProjectAnalysis& analysis);

}  // namespace qz::scaffold
