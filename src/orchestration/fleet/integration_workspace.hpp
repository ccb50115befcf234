#pragma once
// Fleet's disposable integration checkouts: a linked worktree on a fresh
// branch only fleet owns, at an exact commit, without the link to the
// project's installed dependencies; rolled back when creation fails part-way
// and removed only once it is proven to be exactly the checkout that was
// minted. Holds no lock: the fleet commands hold the worktree lifecycle lock
// around every call. Blocking (git, file system): run on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::orchestration::fleet {

struct FleetWorkspace {
  std::string path;  // the project's folder inside the new worktree
  std::string branch;
  std::string head_sha;
};

enum class RemovalMode : bool { kNormal, kDiscard };

// The project's checkout must be at `expected_head`; then mints.
Result<FleetWorkspace, std::string> create_integration_workspace(const std::filesystem::path& project,
                                                                 std::string_view expected_head);

// A new worktree at `head` (not compared with the project's HEAD).
Result<FleetWorkspace, std::string> mint_integration_workspace(const std::filesystem::path& project,
                                                               std::string_view head);

// Removes the worktree named by its root or by the workspace inside it, then
// deletes its branch at `expected_head`. A path already gone is finished
// when git lists neither it nor the branch as a worktree.
Result<void, std::string> remove_integration_workspace(const std::filesystem::path& project, std::string_view branch,
                                                       const std::filesystem::path& expected_path,
                                                       std::string_view expected_head, RemovalMode mode);

// Comparison text of a path git lists: the path's bytes without trailing
// "/". Linux paths are bytes, so neither case nor "\\" is folded.
[[nodiscard]] std::string normalize_path_text(std::string_view path);

}  // namespace qz::orchestration::fleet

template <>
struct qz::json::RecordTraits<qz::orchestration::fleet::FleetWorkspace> {
  using T = qz::orchestration::fleet::FleetWorkspace;
  static constexpr std::string_view name = "FleetWorkspace";
  static constexpr auto fields =
      std::make_tuple(field("path", &T::path), field("branch", &T::branch), field("headSha", &T::head_sha));
};
