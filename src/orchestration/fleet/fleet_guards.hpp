#pragma once
// The proofs every fleet write is built from: a caller's SHA resolved to a
// full commit name, a checkout proven on an exact branch at an exact HEAD
// with a clean tree, the branch names fleet owns, the staging checkout
// proven to be fleet's own disposable linked worktree, and deleting an owned
// branch only at its expected SHA. They keep no state and take no lock; a
// proof is only as fresh as its last git run, so writers repeat them right
// before each write. Every failure is one message for the interface.
// Blocking (git): run on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::orchestration::fleet {

inline constexpr std::string_view kOwnedBranchPrefix = "qz/fleet-integration-";

// Not empty, and every character a hexadecimal digit of either case.
[[nodiscard]] bool is_hex_text(std::string_view text);

// The trimmed value when it is hexadecimal and git resolves it, with
// "^{commit}", to a commit printed with the same length and the same digits
// (ignoring case); git's lower-case name is returned. "{label} must be a
// full commit SHA." or "{label} is not a commit in this repository.".
Result<std::string, std::string> resolve_full_commit_sha(const std::filesystem::path& folder, std::string_view value,
                                                         std::string_view label);

// The expected HEAD as a full SHA, when the checkout's HEAD is exactly it.
Result<std::string, std::string> verify_checkout_head(const std::filesystem::path& folder, std::string_view expected);

// The checkout is on `branch` (exactly), at `head`, with nothing uncommitted
// or untracked (ignored files do not count).
Result<void, std::string> verify_checkout_branch_and_clean(const std::filesystem::path& folder,
                                                           std::string_view branch, std::string_view head);

// Exactly the prefix and 32 lower-case hexadecimal digits.
[[nodiscard]] bool is_owned_fleet_branch(std::string_view branch);

// `checkout` is fleet's own staging checkout: an owned branch, a managed
// linked worktree of the repository on that branch at `staged_head` (already
// a full SHA), attached and clean.
Result<void, std::string> verify_staging_source(const std::filesystem::path& repository, std::string_view branch,
                                                std::string_view staged_head, const std::filesystem::path& checkout);

// Deletes an owned branch only while it still points at `expected`.
Result<void, std::string> delete_owned_fleet_branch(const std::filesystem::path& folder, std::string_view branch,
                                                    std::string_view expected);

// "git -c core.hooksPath=/dev/null checkout <first> <second>": no hook of the
// repository runs, wherever its configuration points the hooks folder; its
// filters write the files as the user's git would.
[[nodiscard]] git::GitTextOutput checkout_without_hooks(const std::filesystem::path& folder, std::string_view first,
                                                        std::string_view second);

// "git status --porcelain --untracked-files=all", with the repository's
// filters, so a file whose content is unchanged is not reported.
[[nodiscard]] git::GitTextOutput read_porcelain_status(const std::filesystem::path& folder);

}  // namespace qz::orchestration::fleet
