#pragma once
// Creating a project by cloning a git repository: validation, the clone,
// an optional dependency install (only after the person at the machine
// confirms it, since it runs the repository's own code), an optional
// CLAUDE.md guide and a final check, each step reported as
// `scaffold-progress` events. Only validation and the clone are fatal; later
// problems become warnings of the result.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "scaffold/scaffold_progress.hpp"

namespace qz::shell {
class ApplicationHandle;
}
namespace qz::confirm {
class Confirmer;
}

namespace qz::scaffold {

struct CloneRequest {
  std::string repo_url;
  std::string project_path;  // the existing parent folder
  std::string project_name;  // the new folder's name
  bool install_deps = false;
  bool generate_claude_md = false;
};

inline constexpr std::chrono::seconds kCloneLimit{300};
inline constexpr std::chrono::seconds kInstallLimit{300};

// `confirmer` may be null: then nobody can confirm and the install is skipped.
boost::asio::awaitable<Result<ScaffoldResult, std::string>> clone_from_git(shell::ApplicationHandle app,
                                                                           const confirm::Confirmer* confirmer,
                                                                           CloneRequest request);

// The problems a freshly cloned project shows; empty when none. Never fails.
// git's arguments for a clone (`clone` holds "clone" and what follows) that
// may fetch only over https, http, ssh, git and file.
[[nodiscard]] std::vector<std::string> hardened_clone_args(std::vector<std::string> clone);
// The environment a clone runs with: no credential prompt, English output.
[[nodiscard]] std::vector<std::string> clone_environment();

[[nodiscard]] std::vector<std::string> verify_cloned_project(const std::filesystem::path& target);

}  // namespace qz::scaffold
