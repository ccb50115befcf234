/*
 * Turns a workspace path into its canonical directory plus the docs/documentation folder below it,
 * reading the disk but writing nothing. The workspace must exist; the folder may be missing, but
 * one that is there must be a real directory resolving inside the workspace. Failures return as
 * display texts.
 */
#include "sessions/documentation_root.hpp"

#include <fmt/core.h>

#include <system_error>

namespace qz::sessions {
namespace documentation_root_detail {

std::string invalid_path(std::string_view detail) { return fmt::format("invalid documentation path: {}", detail); }

// Compares whole components, not characters: /work/app-old is not within /work/app, because
// app-old differs from app. A path equal to the root counts as within.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto part = path.begin();
  for (const auto& component : root) {
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return true;
}

}  // namespace documentation_root_detail

Result<DocumentationRoot, std::string> resolve_documentation_root(std::string_view workspace) {
  using namespace documentation_root_detail;
  namespace fs = std::filesystem;
  if (workspace.empty() || workspace.find('\0') != std::string_view::npos) {
    return fail(invalid_path("workspace root is empty or contains NUL"));
  }
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(workspace), error);
  if (error) return fail(invalid_path(fmt::format("workspace root {} cannot be opened: {}", workspace, error.message())));
  if (!fs::is_directory(canonical, error)) {
    return fail(invalid_path(fmt::format("workspace root {} is not a directory", canonical.string())));
  }
  DocumentationRoot root{canonical, canonical / "docs" / "documentation"};
  // Looks at the entry itself; a status that follows links would report a symlinked folder as a
  // plain directory.
  const auto status = fs::symlink_status(root.folder, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    return fail(fmt::format("documentation I/O failed: {}", error.message()));
  }
  // A missing docs, or a docs that is a plain file, ends here as success too.
  if (error || status.type() == fs::file_type::not_found) return root;
  if (fs::is_symlink(status)) {
    return fail(invalid_path(fmt::format("documentation root {} cannot be a symlink", root.folder.string())));
  }
  if (!fs::is_directory(status)) {
    return fail(invalid_path(fmt::format("documentation root {} is not a directory", root.folder.string())));
  }
  // The symlink test above covers the last component alone. If docs itself links elsewhere, this
  // resolves through it and the containment check refuses the result.
  const fs::path resolved = fs::canonical(root.folder, error);
  if (error) return fail(fmt::format("documentation I/O failed: {}", error.message()));
  if (!is_within(resolved, canonical)) return fail(invalid_path("documentation root escapes the workspace"));
  return root;
}

DocumentationScan empty_documentation_scan() {
  return [](const DocumentationRoot&) -> Result<std::vector<CataloguedDocument>, std::string> {
    return std::vector<CataloguedDocument>{};
  };
}

}  // namespace qz::sessions
