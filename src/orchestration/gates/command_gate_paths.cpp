/*
 * Turns a project path into the canonical directory a gate runs in, or into an error text for a
 * blank path, one that does not resolve, or one that is not a directory.
 */
#include "orchestration/gates/command_gate_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "orchestration/start/start_request_checks.hpp"

namespace qz::orchestration {

Result<std::string, std::string> resolve_command_gate_project_path(std::string_view project_path) {
  if (is_blank(project_path)) return fail(std::string("Project path cannot be empty"));
  // Resolved as given: surrounding blanks are part of a folder's name here.
  const std::string given(project_path);
  auto canonical = canonical_utf8_path(given);
  if (!canonical) {
    return fail(fmt::format("Cannot resolve command gate project path '{}': {}", to_valid_utf8(given),
                            canonical.error()));
  }
  // A path that resolves to a regular file ends here, and so does one that vanished after it was
  // resolved.
  struct stat metadata {};
  if (::stat(canonical->c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    return fail("Command gate project path is not a directory: " + *canonical);
  }
  return std::move(*canonical);
}

}  // namespace qz::orchestration
