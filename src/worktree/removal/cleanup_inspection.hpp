#pragma once
// Proving, before a managed checkout is deleted, that everything in it is
// tracked by git, regenerable build output ("dist", "target",
// "node_modules") or a link the system made. Writes nothing. Blocking (git,
// file system).

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::worktree {

struct CheckoutCleanupInspection {
  std::filesystem::path session_workspace;
  // Relative paths of ignored entries proven regenerable, in path order.
  std::set<std::filesystem::path> artifact_directories;
};

// Whether some component of the relative path is exactly "dist", "target"
// or "node_modules".
[[nodiscard]] bool is_regenerable_artifact_path(const std::filesystem::path& relative);

// The first failure is a full sentence: "Checkout is no longer a linked Git
// worktree.", the session-workspace refusal, the link walk's refusal,
// "Ignored checkout content is not proven regenerable: {path}",
// "Regenerable artifact directory contains tracked content: {path}", ...
Result<CheckoutCleanupInspection, std::string> inspect_checkout_for_cleanup(const std::filesystem::path& project,
                                                                          const std::filesystem::path& checkout);
// The same inspection; once the checkout is proven a linked worktree of the
// project's session workspace with no unowned link, `alongside_listing` runs
// on a thread of its own while git lists the ignored content, and it has
// ended before the answer is given (whatever the answer).
Result<CheckoutCleanupInspection, std::string> inspect_checkout_for_cleanup(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const std::function<void()>& alongside_listing);

// git's listing of the checkout's ignored content, the inspection's one git
// run of its own ("ls-files --others --ignored --exclude-standard
// --directory -z"); it only reads.
Result<git::GitRunOutput, git::GitRunError> list_ignored_checkout_content(const std::filesystem::path& checkout);
// The same inspection, given that listing by `listed`, which it calls where
// it would run it (once the checkout is proven a linked worktree of the
// project's session workspace with no unowned link): a caller that started
// the listing earlier hands its answer in; it counts only from there on.
Result<CheckoutCleanupInspection, std::string> inspect_checkout_for_cleanup_listed(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const std::function<Result<git::GitRunOutput, git::GitRunError>()>& listed);

}  // namespace qz::worktree
