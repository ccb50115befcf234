/*
 * Resolves a project folder, then creates folders and replaces files beneath it, refusing links
 * that resolve elsewhere. Containment is judged by comparing resolved paths with a root, so
 * resolved_project_root has to supply that root before either writing function is called. Failures
 * come back as text naming the path involved. Whether recall takes part is read afresh from the
 * app settings on each call.
 */
#include "documentation/spec_writer/project_tree.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/path_identity.hpp"
#include "settings/settings_store.hpp"

namespace qz::documentation {
namespace {

std::string outside(const std::filesystem::path& path) { return path.string() + " leads outside the project"; }

}  // namespace

// Steps through both paths together. With the root /a/b, the path /a/b/c passes, while /a/bc fails
// at the third component, where a plain string prefix test would accept it.
bool path_is_contained(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto root_part = root.begin();
  auto path_part = path.begin();
  for (; root_part != root.end(); ++root_part, ++path_part) {
    if (root_part->empty()) continue;  // a trailing separator
    // The end test comes first because a path shorter than the root has no component left to
    // compare.
    if (path_part == path.end() || *root_part != *path_part) return false;
  }
  return true;
}

Result<std::filesystem::path, std::string> resolved_project_root(const std::string& project_path) {
  std::error_code error;
  auto root = std::filesystem::canonical(project_path, error);
  if (error) return fail(fmt::format("{}: {}", project_path, error.message()));
  return root;
}

Result<std::filesystem::path, std::string> ensure_contained_folder(const std::filesystem::path& root,
                                                                   const std::vector<std::string>& components) {
  std::filesystem::path current = root;
  for (const auto& component : components) {
    const std::filesystem::path next = current / component;
    std::error_code error;
    // This looks at the entry itself, so a dangling link counts as present and fails in canonical
    // below instead of reaching create_directory.
    const auto status = std::filesystem::symlink_status(next, error);
    // The type is tested before the error because a missing entry may set the error as well.
    if (status.type() == std::filesystem::file_type::not_found) {
      std::filesystem::create_directory(next, error);
      if (error) return fail(fmt::format("{}: {}", next.string(), error.message()));
      current = next;
      continue;
    }
    if (error) return fail(fmt::format("{}: {}", next.string(), error.message()));
    auto resolved = std::filesystem::canonical(next, error);
    if (error) return fail(fmt::format("{}: {}", next.string(), error.message()));
    if (!path_is_contained(root, resolved)) return fail(outside(next));
    if (!std::filesystem::is_directory(resolved, error)) return fail(next.string() + " is not a folder");
    // Going on from the resolved folder means the next component is joined to the place a link
    // really led to.
    current = resolved;
  }
  return current;
}

// Only a link at `path` itself is checked against `root`; the caller must already have settled the
// folder that holds it, for instance with ensure_contained_folder.
Result<void, std::string> replace_project_file(const std::filesystem::path& root, const std::filesystem::path& path,
                                               std::string_view text) {
  std::filesystem::path target = path;
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    auto resolved = platform::canonicalize_allowing_missing_tail(path);
    if (!resolved || !path_is_contained(root, *resolved)) return fail(outside(path));
    target = *resolved;
  }
  // A replaced file keeps the permissions it had.
  mode_t mode = fs::user_file_mode();
  struct stat existing {};
  // The mask drops the file type bits and keeps the permission bits: 0100644 becomes 0644. A
  // target that does not exist yet keeps the default mode.
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  auto written = fs::write_file_atomically(target, text, mode);
  if (!written.has_value()) return fail(written.error().display());
  return {};
}

bool spec_writer_recall_on() {
  // Settings that fail to load count as recall being off.
  auto loaded = settings::load_app_settings();
  return loaded.has_value() && loaded->recall.enabled && loaded->recall.mode != settings::RecallMode::kOff;
}

}  // namespace qz::documentation
