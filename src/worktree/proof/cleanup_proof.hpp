#pragma once
// The two files in a managed checkout's private git folder that settle
// whether the system may ever delete it:
//   - the cleanup-safety proof, written when the system created the
//     checkout; a checkout without it is a legacy one, never removed
//     automatically;
//   - the cleanup-hazard marker, left by a terminal opened on the checkout;
//     a checkout carrying it is never removed, not even on confirmation.
// Browser Proof state (".quillarbor/browser-proof" in the working tree)
// counts as a hazard. Every doubt answers "keep". Blocking (git, files).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::worktree {

// 27 and 28 lower-case characters; the same in every build, never change.
inline constexpr std::string_view kCleanupProofTag = "quillarbor-cleanup-proof-v1";
inline constexpr std::string_view kCleanupHazardTag = "quillarbor-cleanup-hazard-v1";
// The proof file's whole content: the tag and a line feed (28 bytes).
[[nodiscard]] std::string cleanup_proof_content();

enum class WorktreeCleanupMode : std::uint8_t { kAutomatic, kUserConfirmed };
[[nodiscard]] std::string_view cleanup_mode_name(WorktreeCleanupMode mode);  // "Automatic", "UserConfirmed"

// The canonical private git folder of a managed linked checkout; refuses a
// checkout outside the managed roots (before any git run), a non-directory,
// and the repository's main checkout ("The primary checkout is never
// eligible for managed cleanup.").
Result<std::filesystem::path, std::string> resolve_managed_checkout_git_dir(const std::filesystem::path& checkout);

// Writes the proof file; a second publication fails because it exists.
Result<void, std::string> publish_cleanup_proof(const std::filesystem::path& checkout);

// Called before a terminal starts in a managed checkout: writes the hazard
// marker (the tag and a line feed) when absent, or flushes the private git
// folder when it exists. Nothing removes the marker. Failures: the
// resolution's text, "Could not protect checkout from cleanup before
// {purpose}: {error}", "Could not inspect cleanup exclusion {marker} before
// {purpose}: {error}", "Could not durably confirm cleanup exclusion {marker}
// for {purpose}: {error}".
Result<void, std::string> protect_checkout_from_cleanup(const std::filesystem::path& checkout,
                                                        std::string_view purpose);

// Why the checkout must always be kept (hazard marker, Browser Proof state,
// or a failure to look), or nothing.
[[nodiscard]] std::optional<std::string> cleanup_hazard_reason(const std::filesystem::path& checkout);

// True when the checkout must be kept; the reason is logged. Automatic also
// needs a valid proof file (a regular file of exactly the proof content).
[[nodiscard]] bool checkout_kept_fail_closed(const std::filesystem::path& checkout, WorktreeCleanupMode mode);
// The same, handing back the reason instead of logging it.
[[nodiscard]] std::optional<std::string> checkout_keep_reason(const std::filesystem::path& checkout,
                                                              WorktreeCleanupMode mode);

}  // namespace qz::worktree
