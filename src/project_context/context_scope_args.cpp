/*
 * Checks the paths a command receives before the engine sees them, and turns engine errors into
 * short answers. The project is checked before the workspace, so when both are bad only the
 * project's message comes back.
 */
#include "project_context/context_scope_args.hpp"

#include <system_error>

#include "core/log/log.hpp"
#include "core/white_space.hpp"

namespace qz::project_context {

Result<std::string, std::string> validate_context_path(std::string_view path,
                                                       std::string_view label) {
  const std::string_view trimmed = trim_white_space(path);
  const std::string lead = "invalid_path: " + std::string(label) + " path ";
  if (trimmed.empty())
    return fail(lead + "is empty");
  if (!trimmed.starts_with("/"))
    return fail(lead + "is not absolute");
  std::error_code ec;
  // The error_code overload answers false instead of throwing when the lookup itself fails, so a
  // missing path gets the same message as a plain file.
  if (!std::filesystem::is_directory(
          std::filesystem::path(std::string(trimmed)), ec)) {
    return fail(lead + "is not an existing directory");
  }
  return std::string(trimmed);
}

Result<ContextScopeArgs, std::string>
validate_context_scope_args(std::string_view project_path,
                            const std::optional<std::string> &workspace_path) {
  ContextScopeArgs args;
  QZ_TRY(args.project_path, validate_context_path(project_path, "project"));
  // A blank workspace has to be skipped here: validate_context_path would answer it with "is
  // empty" and fail the whole command.
  if (workspace_path && !trim_white_space(*workspace_path).empty()) {
    QZ_TRY(args.workspace_path,
           validate_context_path(*workspace_path, "workspace"));
  }
  return args;
}

std::string report_context_command_failure(const ProjectContextError &error) {
  QZ_LOG_WARN("quillarbor_lib::commands::project_context",
              "[project-context] command failed: {}", error.display());
  return std::string(kind_code(error.kind()));
}

} // namespace qz::project_context
