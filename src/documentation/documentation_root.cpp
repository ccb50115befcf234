/*
 * Turns a workspace path into its canonical directory and the documentation folder below it. The
 * workspace is canonicalised first, then the components below it are checked for links, and only
 * then is the folder created or inspected. Failures come back as display texts with one of two
 * fixed prefixes, for refused paths and for I/O errors.
 */
#include "documentation/documentation_root.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/utf8.hpp"

namespace qz::documentation {
namespace documentation_root_detail {

std::string invalid_path(std::string_view detail) { return fmt::format("invalid documentation path: {}", detail); }
std::string io_failed(std::string_view detail) { return fmt::format("documentation I/O failed: {}", detail); }
// File names may hold bytes that are not UTF-8, so they are converted before they enter a message.
std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

// Compares whole components, so /a/bc is not within /a/b although the text begins alike. Equal
// paths pass. Both paths should be canonical, since ".." is compared as an ordinary name.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto part = path.begin();
  for (const auto& component : root) {
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return true;
}

}  // namespace documentation_root_detail

Result<void, std::string> check_documentation_components(const std::filesystem::path& base,
                                                         std::string_view relative) {
  using namespace documentation_root_detail;
  std::filesystem::path current = base;
  bool first = true;
  std::size_t start = 0;
  // The `<=` admits one last, empty piece after a trailing separator; `start` then becomes size +
  // 1 and the loop ends.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view piece = relative.substr(start, end - start);
    const bool leading_separator = start == 0 && end == 0 && !relative.empty();
    start = end + 1;
    if (leading_separator) return fail(invalid_path("invalid documentation root component"));
    if (piece.empty()) continue;
    // "docs/./x" passes, but "./docs" is refused because no plain name has come before the dot.
    if (piece == "." && !first) continue;
    const bool drive = piece.size() == 2 && piece[1] == ':';
    if (piece == "." || piece == ".." || drive) return fail(invalid_path("invalid documentation root component"));
    first = false;
    current /= std::string(piece);
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link and hide it.
    if (::lstat(current.c_str(), &info) != 0) {
      // Goes on instead of returning, so later names are still checked: "missing/../x" fails at
      // "..".
      if (errno == ENOENT) continue;
      return fail(io_failed(std::error_code(errno, std::generic_category()).message()));
    }
    if (S_ISLNK(info.st_mode)) return fail(invalid_path(display(current) + " cannot be a symlink"));
  }
  return {};
}

Result<DocumentationRoot, std::string> resolve_documentation_root(std::string_view workspace, bool create) {
  using namespace documentation_root_detail;
  namespace fs = std::filesystem;
  // A NUL would cut the path short in the system calls, which would then look at a different
  // directory.
  if (workspace.empty() || workspace.find('\0') != std::string_view::npos) {
    return fail(invalid_path("workspace root is empty or contains NUL"));
  }
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(workspace), error);
  if (error) return fail(invalid_path(fmt::format("workspace root {} cannot be opened: {}", workspace, error.message())));
  if (!fs::is_directory(canonical, error)) {
    return fail(invalid_path(fmt::format("workspace root {} is not a directory", display(canonical))));
  }
  // Must come before create_directories, which would follow a link at `docs` and create the folder
  // elsewhere.
  if (auto checked = check_documentation_components(canonical, "docs/documentation"); !checked) {
    return fail(std::move(checked).error());
  }
  DocumentationRoot root{canonical, canonical / "docs" / "documentation"};
  struct stat followed {};
  if (::stat(root.folder.c_str(), &followed) != 0) {
    if (!create) return root;
    fs::create_directories(root.folder, error);
    if (error) return fail(io_failed(error.message()));
    return root;
  }
  // Looks again without following links, because the entry may have changed since the component
  // walk.
  const auto status = fs::symlink_status(root.folder, error);
  if (error) return fail(io_failed(error.message()));
  if (fs::is_symlink(status)) {
    return fail(invalid_path(fmt::format("documentation root {} cannot be a symlink", display(root.folder))));
  }
  if (!fs::is_directory(status)) {
    return fail(invalid_path(fmt::format("documentation root {} is not a directory", display(root.folder))));
  }
  const fs::path resolved = fs::canonical(root.folder, error);
  if (error) return fail(io_failed(error.message()));
  if (!is_within(resolved, canonical)) return fail(invalid_path("documentation root escapes the workspace"));
  return root;
}

DocumentationScan empty_documentation_scan() {
  return [](const DocumentationRoot&) -> Result<std::vector<CataloguedDocument>, std::string> {
    return std::vector<CataloguedDocument>{};
  };
}

}  // namespace qz::documentation
