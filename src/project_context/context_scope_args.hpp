#pragma once
// The argument checks and failure answer every project-context command
// shares. A validation text goes back unchanged and unlogged; an engine
// failure is logged in full at warn and answered with its kind word alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"

namespace qz::project_context {

struct ContextScopeArgs {
  std::string project_path;
  std::optional<std::string> workspace_path;
};

// Trimmed of Unicode white space; "invalid_path: <label> path is empty",
// "... is not absolute", "... is not an existing directory".
Result<std::string, std::string> validate_context_path(std::string_view path, std::string_view label);
// A workspace that is missing, null or blank counts as none.
Result<ContextScopeArgs, std::string> validate_context_scope_args(std::string_view project_path,
                                                                  const std::optional<std::string>& workspace_path);
// Logs "[project-context] command failed: <display>"; the kind word.
std::string report_context_command_failure(const ProjectContextError& error);

}  // namespace qz::project_context
