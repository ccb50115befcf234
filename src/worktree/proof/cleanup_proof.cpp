/*
 * Decides whether a managed worktree may be cleaned up, using marker files in the checkout's
 * private git folder and Browser Proof state inside the checkout. One marker is required for
 * automatic cleanup, the other forbids cleanup, and the publish and protect functions write them.
 * Writers and checks find the folder through resolve_managed_checkout_git_dir, which refuses the
 * primary checkout and paths outside the managed roots. The checks return a reason to keep the
 * checkout, or nothing; an error while checking is itself a reason, so doubt ends in keeping.
 */
#include "worktree/proof/cleanup_proof.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/proof/cleanup_marker_writer.hpp"

namespace qz::worktree {
namespace cleanup_proof_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::git_worktree";

std::string io_text(int error_number) { return IoError::from_errno(error_number).display(); }

// The reason a proof file does not prove anything, or nothing when it holds.
std::optional<std::string> proof_file_problem(const std::filesystem::path& proof) {
  const std::string m = proof.string();
  struct stat own {};
  // lstat looks at the name itself, so a link is seen as a link. Directories and links are refused
  // at once; other special files get through to the fstat check below, which demands a regular
  // file.
  if (::lstat(proof.c_str(), &own) != 0) {
    if (errno == ENOENT) return std::string("This legacy checkout has no Quillarbor cleanup proof.");
    return fmt::format("Could not inspect cleanup-safety marker {}: {}", m, io_text(errno));
  }
  if (S_ISDIR(own.st_mode) || S_ISLNK(own.st_mode)) {
    return fmt::format("Cleanup-safety marker is not a regular file: {}", m);
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO, and the no-follow open covers a link put in
  // place after the lstat.
  auto file = fs::open_no_follow(proof, O_RDONLY | O_NONBLOCK);
  if (!file) return fmt::format("Could not safely open cleanup-safety marker {}: {}", m, file.error().io.display());
  struct stat opened {};
  if (::fstat(file->get(), &opened) != 0) {
    return fmt::format("Could not inspect opened cleanup-safety marker {}: {}", m, io_text(errno));
  }
  const std::string expected = cleanup_proof_content();
  if (!S_ISREG(opened.st_mode) || static_cast<std::size_t>(opened.st_size) != expected.size()) {
    return fmt::format("Cleanup-safety marker has an invalid type or length: {}", m);
  }
  // Asking for one byte more than expected lets a file that grew after the fstat show up as a
  // mismatch instead of being cut to a matching prefix.
  auto content = fs::read_all(file->get(), expected.size() + 1);
  if (!content) return fmt::format("Could not read cleanup-safety marker {}: {}", m, content.error().display());
  if (*content != expected) return fmt::format("Cleanup-safety marker has invalid contents: {}", m);
  return std::nullopt;
}

}  // namespace cleanup_proof_detail

// The writer and the check both build on this text, so changing it makes proofs already on disk
// fail the check.
std::string cleanup_proof_content() { return std::string(kCleanupProofTag) + '\n'; }

std::string_view cleanup_mode_name(WorktreeCleanupMode mode) {
  return mode == WorktreeCleanupMode::kAutomatic ? "Automatic" : "UserConfirmed";
}

Result<std::filesystem::path, std::string> resolve_managed_checkout_git_dir(const std::filesystem::path& checkout) {
  const std::string shown = checkout.string();
  if (!git::is_within_managed_worktree_roots(checkout)) {
    return fail(fmt::format("The checkout is outside the managed Quillarbor worktree roots: {}", shown));
  }
  std::error_code error;
  // Only used to show that the path exists and leads to a directory; the git lookups below take
  // `checkout` as given.
  const auto canonical = std::filesystem::canonical(checkout, error);
  if (error) return fail(fmt::format("Could not resolve managed checkout {}: {}", shown, error.message()));
  if (!std::filesystem::is_directory(canonical, error)) {
    return fail(fmt::format("The managed checkout is not a directory: {}", shown));
  }
  std::string private_text;
  std::string common_text;
  if (auto facts = git::scoped_repository_facts(checkout)) {
    private_text = facts->git_dir.native();
    common_text = facts->common_dir.native();
  } else {
    const auto private_dir = git::run_git_text(checkout, {"rev-parse", "--absolute-git-dir"});
    if (!private_dir.success || private_dir.stdout_text.empty()) {
      return fail(fmt::format("Could not resolve the checkout's private Git directory: {}", private_dir.stderr_text));
    }
    // --git-common-dir may print a relative path, which canonical would resolve against this
    // process's working directory, hence the absolute format.
    const auto common_dir = git::run_git_text(checkout, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common_dir.success || common_dir.stdout_text.empty()) {
      return fail(fmt::format("Could not resolve the checkout's shared Git directory: {}", common_dir.stderr_text));
    }
    private_text = private_dir.stdout_text;
    common_text = common_dir.stdout_text;
  }
  const auto private_canonical = std::filesystem::canonical(private_text, error);
  if (error) {
    return fail(fmt::format("Could not resolve the checkout's private Git directory {}: {}", private_text,
                            error.message()));
  }
  const auto common_canonical = std::filesystem::canonical(common_text, error);
  if (error) {
    return fail(fmt::format("Could not resolve the checkout's shared Git directory {}: {}", common_text,
                            error.message()));
  }
  // Links are resolved on both sides first, so two spellings of one folder compare equal. A linked
  // worktree has /r/.git/worktrees/a against a shared /r/.git, while the primary checkout has
  // /r/.git for both and is refused.
  if (private_canonical == common_canonical) {
    return fail(std::string("The primary checkout is never eligible for managed cleanup."));
  }
  if (!std::filesystem::is_directory(private_canonical, error)) {
    return fail(fmt::format("The checkout's private Git administration path is not a directory: {}",
                            private_canonical.string()));
  }
  return private_canonical;
}

Result<void, std::string> publish_cleanup_proof(const std::filesystem::path& checkout) {
  QZ_TRY(auto git_dir, resolve_managed_checkout_git_dir(checkout));
  // The marker is named after its tag and is created exclusively, so publishing a second time
  // fails while the first file exists.
  return write_cleanup_safety_marker(git_dir / kCleanupProofTag, cleanup_proof_content());
}

Result<void, std::string> protect_checkout_from_cleanup(const std::filesystem::path& checkout,
                                                        std::string_view purpose) {
  QZ_TRY(auto git_dir, resolve_managed_checkout_git_dir(checkout));
  const auto marker = git_dir / kCleanupHazardTag;
  struct stat info {};
  // Any entry under this name counts as the exclusion, as in cleanup_hazard_reason, so its content
  // is not read; even a poisoned marker still protects.
  if (::lstat(marker.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return fail(fmt::format("Could not inspect cleanup exclusion {} before {}: {}", marker.string(), purpose,
                              cleanup_proof_detail::io_text(errno)));
    }
    if (auto written = write_cleanup_safety_marker(marker, std::string(kCleanupHazardTag) + '\n'); !written) {
      return fail(fmt::format("Could not protect checkout from cleanup before {}: {}", purpose, written.error()));
    }
    return {};
  }
  // An existing marker may come from an attempt whose folder flush failed, so the flush is
  // repeated before success is reported.
  if (auto synced = fs::sync_directory(git_dir); !synced) {
    return fail(fmt::format("Could not durably confirm cleanup exclusion {} for {}: {}", marker.string(), purpose,
                            synced.error().io.display()));
  }
  return {};
}

// Once the hazard marker is known to be absent, the result is empty only when a lookup ends in
// ENOENT: either there is no .quillarbor entry or no browser-proof entry in it. Another errno
// keeps the checkout.
std::optional<std::string> cleanup_hazard_reason(const std::filesystem::path& checkout) {
  using cleanup_proof_detail::io_text;
  auto git_dir = resolve_managed_checkout_git_dir(checkout);
  if (!git_dir) return git_dir.error();
  struct stat info {};
  if (::lstat((*git_dir / kCleanupHazardTag).c_str(), &info) == 0) {
    return std::string("This checkout has a permanent active-writer cleanup exclusion.");
  }
  if (errno != ENOENT) return fmt::format("Could not inspect the checkout's cleanup exclusion: {}", io_text(errno));
  const auto safety_dir = checkout / ".quillarbor";
  if (::lstat(safety_dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fmt::format("Could not inspect Browser Proof safety directory {}: {}", safety_dir.string(), io_text(errno));
  }
  // lstat does not follow links, so a link named .quillarbor is not searched and counts as a
  // reason to keep.
  if (!S_ISDIR(info.st_mode)) {
    return fmt::format("Browser Proof safety directory is not a regular directory: {}", safety_dir.string());
  }
  const auto browser_proof = safety_dir / "browser-proof";
  if (::lstat(browser_proof.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fmt::format("Could not inspect Browser Proof cleanup-safety marker {}: {}", browser_proof.string(),
                       io_text(errno));
  }
  return std::string("This checkout contains Browser Proof state and is kept.");
}

std::optional<std::string> checkout_keep_reason(const std::filesystem::path& checkout, WorktreeCleanupMode mode) {
  // The proof and the hazard check resolve the same git folders.
  git::RepositoryFactsScope facts;
  // Automatic cleanup needs a valid proof; a user-confirmed one skips it, so a legacy checkout
  // without a proof can pass. The hazard check applies to both modes.
  if (mode == WorktreeCleanupMode::kAutomatic) {
    auto git_dir = resolve_managed_checkout_git_dir(checkout);
    if (!git_dir) return git_dir.error();
    if (auto problem = cleanup_proof_detail::proof_file_problem(*git_dir / kCleanupProofTag)) return problem;
  }
  return cleanup_hazard_reason(checkout);
}

// True means keep. The reason goes to the log and not to the caller, who needs
// checkout_keep_reason to get the text.
bool checkout_kept_fail_closed(const std::filesystem::path& checkout, WorktreeCleanupMode mode) {
  auto reason = checkout_keep_reason(checkout, mode);
  if (!reason) return false;
  QZ_LOG_WARN(cleanup_proof_detail::kLogTarget, "[worktree-sweep] checkout {} kept fail-closed ({}): {}",
              checkout.string(), cleanup_mode_name(mode), *reason);
  return true;
}

}  // namespace qz::worktree
