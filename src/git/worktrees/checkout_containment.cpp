#include "git/worktrees/checkout_containment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace checkout_containment_detail {

Result<std::filesystem::path, std::string> existing_canonical_dir(const std::filesystem::path& path,
                                                                   std::string_view label) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return fail(fmt::format("{} does not exist: {}", label, path.string()));
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(fmt::format("Cannot resolve {}: {}", label, error.message()));
  return canonical;
}

// The canonical common git folder of a checkout; empty when git cannot say.
std::filesystem::path common_git_dir(const std::filesystem::path& folder) {
  const auto answer = git_stdout_trimmed(folder, {"rev-parse", "--git-common-dir"});
  if (!answer) return {};
  std::filesystem::path dir(*answer);
  if (dir.is_relative()) dir = folder / dir;
  std::error_code error;
  auto canonical = std::filesystem::canonical(dir, error);
  return error ? std::filesystem::path{} : canonical;
}

}  // namespace checkout_containment_detail

Result<std::string, std::string> check_isolated_checkout_containment(const std::filesystem::path& project,
                                                                     const std::filesystem::path& checkout) {
  using namespace checkout_containment_detail;
  QZ_TRY(const auto project_dir, existing_canonical_dir(project, "project workspace"));
  QZ_TRY(const auto checkout_dir, existing_canonical_dir(checkout, "isolated checkout"));
  const auto project_common = common_git_dir(project_dir);
  if (project_common.empty() || project_common != common_git_dir(checkout_dir)) {
    return fail(std::string("Isolated checkout belongs to a different Git repository"));
  }
  // An empty prefix prints nothing, which the trimmed wrapper reports as absent.
  if (git_stdout_trimmed(checkout_dir, {"rev-parse", "--show-prefix"}).has_value()) {
    return fail(std::string("Stored worktree path is not the isolated checkout root"));
  }
  const auto prefix = git_stdout_trimmed(project_dir, {"rev-parse", "--show-prefix"}).value_or("");
  std::filesystem::path workspace = checkout_dir;
  for (const auto& part : std::filesystem::path(prefix)) {
    if (part.empty()) continue;  // the trailing "/" of the prefix
    if (part == ".git") return fail(std::string("Git project prefix enters repository metadata"));
    if (part == "." || part == ".." || part.has_root_path()) {
      return fail(std::string("Git project prefix escapes the repository root"));
    }
    workspace /= part;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(workspace, error);
    // A level the isolated checkout lacks (untracked or ignored in the
    // user's checkout) is named; the cause does not matter.
    if (error || !std::filesystem::exists(status)) {
      return fail(fmt::format("Session workspace does not exist: {}", workspace.string()));
    }
    if (std::filesystem::is_symlink(status)) return fail(std::string("Session workspace traverses a symbolic link"));
  }
  std::error_code error;
  const auto resolved = std::filesystem::canonical(workspace, error);
  if (error) return fail(fmt::format("Cannot resolve session workspace: {}", error.message()));
  const bool inside = std::filesystem::is_directory(resolved, error) &&
                      std::ranges::mismatch(checkout_dir, resolved).in1 == checkout_dir.end();
  if (!inside) return fail(std::string("Session workspace escapes the isolated checkout"));
  return resolved.string();
}

}  // namespace qz::git
