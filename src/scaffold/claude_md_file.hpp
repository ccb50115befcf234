#pragma once
// Writing a new CLAUDE.md for an existing project, never over one that is
// there.

#include <string>

#include "core/result.hpp"
#include "scaffold/project_analysis.hpp"

namespace qz::scaffold {

// Analyses the project, renders the file and creates it exclusively (no
// link followed); answers the text written. Fails "Project path does not
// exist: {path}" for a missing folder or a file, "CLAUDE.md already exists —
// refusing to overwrite" when anything is at the name (also when it appears
// between the check and the creation), else "Failed to write CLAUDE.md: …".
// The caller holds the repository guard.
[[nodiscard]] Result<std::string, std::string> generate_claude_md(const std::string& project_path);

// "Project path does not exist: {path}" unless the path names a folder.
[[nodiscard]] Result<void, std::string> require_project_folder(const std::string& project_path);

// The analysis of an existing project folder (the analysis command's body).
[[nodiscard]] Result<ProjectAnalysis, std::string> analyze_project_folder(const std::string& project_path);

}  // namespace qz::scaffold
