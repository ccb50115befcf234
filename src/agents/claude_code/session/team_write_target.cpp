#include "agents/claude_code/session/team_write_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/io_error.hpp"
#include "core/utf8.hpp"

namespace qz::agents {

namespace team_write_target_detail {

namespace stdfs = std::filesystem;

std::string system_error(int error) { return IoError::from_errno(error).display(); }

// realpath(3); the errno on failure.
Result<stdfs::path, int> canonical_of(const stdfs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(errno);
  stdfs::path out(resolved);
  std::free(resolved);
  return out;
}

// "." dropped, ".." taking back the last normal component; nothing when a
// ".." finds no normal component to take back.
std::optional<stdfs::path> lexically_normal(const stdfs::path& absolute) {
  std::vector<stdfs::path> parts;
  for (const auto& part : absolute.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  stdfs::path out = absolute.root_path();
  for (const auto& part : parts) out /= part;
  return out;
}

// "C:" or "C:name": a drive letter whose folder is whatever that drive's
// current one is. An agent that reports one means a place this system cannot
// tell, so it is refused rather than taken as a file name.
bool is_drive_relative(std::string_view target) {
  if (target.size() < 2 || target[1] != ':') return false;
  const char drive = target[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return false;
  return target.size() == 2 || (target[2] != '/' && target[2] != '\\');
}

}  // namespace team_write_target_detail

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

Result<std::string, std::string> resolve_team_write_target(std::string_view workspace_path, std::string_view target) {
  using namespace team_write_target_detail;
  auto workspace = canonical_of(stdfs::path(std::string(workspace_path)));
  if (!workspace.has_value()) return fail("Team workspace is unavailable: " + system_error(workspace.error()));
  struct stat info {};
  if (::stat(workspace->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(std::string("Team workspace is not a directory"));
  }
  if (target.empty()) return fail(std::string("write target is empty"));
  if (is_drive_relative(target)) return fail(fmt::format("drive-relative write target `{}` is ambiguous", target));

  const stdfs::path given{std::string(target)};
  const stdfs::path candidate = given.is_absolute() ? given : *workspace / given;
  auto normal = lexically_normal(candidate);
  if (!normal) return fail(fmt::format("`{}` escapes its filesystem root", candidate.string()));

  // The nearest existing ancestor, the names below it remembered innermost first.
  std::vector<stdfs::path> missing;
  stdfs::path existing = *normal;
  struct stat found {};
  while (::lstat(existing.c_str(), &found) != 0) {
    // Below a regular file the path cannot exist either (ENOTDIR): step up
    // like for a missing name, and the non-directory check below refuses it.
    if (errno != ENOENT && errno != ENOTDIR) return fail(fmt::format("cannot inspect `{}` safely: {}", existing.string(), system_error(errno)));
    if (!existing.has_filename() || existing.parent_path() == existing) {
      return fail(fmt::format("`{}` has no existing filesystem ancestor", normal->string()));
    }
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  if (S_ISLNK(found.st_mode)) return fail(fmt::format("`{}` traverses a symlink or reparse point", existing.string()));
  if (missing.empty() && !S_ISDIR(found.st_mode)) {
    const int fd = ::open(normal->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      return fail(fmt::format("cannot inspect hard links for `{}`: {}", normal->string(), system_error(error)));
    }
    ::close(fd);
    if (opened.st_nlink > 1) return fail(fmt::format("`{}` has multiple hard-link identities", normal->string()));
  }
  auto resolved = canonical_of(existing);
  if (!resolved.has_value()) {
    return fail(fmt::format("cannot resolve `{}`: {}", existing.string(), system_error(resolved.error())));
  }
  stdfs::path result = *resolved;
  if (!missing.empty()) {
    struct stat folder {};
    if (::stat(result.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      return fail(fmt::format("`{}` descends through a non-directory path", normal->string()));
    }
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) result /= *name;
  }

  auto inside = result.begin();
  for (const auto& part : *workspace) {
    if (inside == result.end() || *inside != part) {
      return fail(fmt::format("write target `{}` resolves outside the Team workspace", target));
    }
    ++inside;
  }
  if (inside == result.end()) return fail(std::string("the Team workspace root cannot be a STRICT write target"));
  stdfs::path relative;
  for (; inside != result.end(); ++inside) relative /= *inside;
  return to_forward_slashes(to_valid_utf8(relative.string()));
}

}  // namespace qz::agents
