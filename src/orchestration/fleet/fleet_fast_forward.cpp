/*
 * Advances a checked-out branch in stages: verify the checkout, check the branch name and
 * ancestry, detach, verify again, swap the ref, reattach and confirm. The successful ref swap
 * divides the function in two. Before it, problems return an error, and those found once the
 * detach has been tried first attempt to return the checkout to its branch. After it, the function
 * returns a success whose recovery text and ref_confirmed flag tell the caller how much could be
 * proved. The checks come from the fleet guards, which also supply the hook-free checkout used for
 * detaching and reattaching.
 */
#include "orchestration/fleet/fleet_fast_forward.hpp"

#include <fmt/format.h>

#include "git/runner/git_wrappers.hpp"
#include "orchestration/fleet/fleet_guards.hpp"

namespace qz::orchestration::fleet {
namespace fleet_fast_forward_detail {

// Puts the checkout back on the branch; the note a failure message carries
// ("" when the recovery worked).
std::string recover_checkout(const std::filesystem::path& checkout, std::string_view branch, std::string_view lead) {
  // With --no-guess git does not create a local branch from a remote one of the same name, so a
  // branch that has vanished makes the recovery fail.
  const auto recovered = checkout_without_hooks(checkout, "--no-guess", branch);
  return recovered.success ? std::string() : fmt::format("{}{}", lead, recovered.stderr_text);
}

// Reads the commit the branch points at now, or nothing when it cannot be resolved. The full
// refs/heads/ path keeps a tag of the same name from being read instead.
std::optional<std::string> read_ref(const std::filesystem::path& checkout, std::string_view branch) {
  return git::git_stdout_trimmed(checkout, {"rev-parse", "--verify", fmt::format("refs/heads/{}^{{commit}}", branch)});
}

constexpr std::string_view kRecoveryNote = "; checkout recovery also failed: ";

}  // namespace fleet_fast_forward_detail

Result<FastForwardOutcome, std::string> fast_forward_checked_out_branch(const std::filesystem::path& checkout,
                                                                        std::string_view branch,
                                                                        std::string_view old_head,
                                                                        std::string_view new_head) {
  using namespace fleet_fast_forward_detail;
  // Establishes the starting point: the checkout is on this branch, at old_head and clean.
  // Detaching at old_head therefore leaves the files as they are.
  QZ_TRY_VOID(verify_checkout_branch_and_clean(checkout, branch, old_head));
  // Comes after the check, so even an update with nothing to move fails on a dirty checkout or a
  // wrong branch.
  if (old_head == new_head) return FastForwardOutcome{.ref_confirmed = true};

  const auto ref_format = git::run_git_text(checkout, {"check-ref-format", "--branch", std::string(branch)});
  if (!ref_format.success) {
    return fail(fmt::format("Fleet destination branch is not a valid Git ref: {}", ref_format.stderr_text));
  }
  // Git exits with a failure both when old_head is not an ancestor and when it cannot compare the
  // two, so either case stops the update while the checkout is still attached.
  const auto ancestry =
      git::run_git_text(checkout, {"merge-base", "--is-ancestor", std::string(old_head), std::string(new_head)});
  if (!ancestry.success) return fail(std::string("Fleet destination update is not a fast-forward."));

  // Detached, the checkout no longer follows the branch, so the ref write
  // below changes nothing in its work tree.
  const auto detached = checkout_without_hooks(checkout, "--detach", old_head);
  // Recovery is tried even though the detach failed; if HEAD never left the branch, checking that
  // branch out again keeps it there.
  if (!detached.success) {
    const std::string note = recover_checkout(checkout, branch, kRecoveryNote);
    return fail(fmt::format(
        "Fleet could not detach the checkout before its exact ref update; the destination ref was not changed: {}{}",
        detached.stderr_text, note));
  }
  // A successful detach is not taken as proof: HEAD is read back and must still be old_head.
  if (auto head = verify_checkout_head(checkout, old_head); !head) {
    const std::string note = recover_checkout(checkout, branch, kRecoveryNote);
    return fail(fmt::format("Fleet checkout changed immediately after detach; the destination ref was not changed: {}{}",
                            head.error(), note));
  }
  // HEAD alone would not reveal edited or new files. A status that cannot be read counts as a
  // change.
  if (const auto status = read_porcelain_status(checkout); !status.success || !status.stdout_text.empty()) {
    const std::string note = recover_checkout(checkout, branch, " and checkout recovery failed: ");
    return fail(fmt::format(
        "Fleet checkout changed while preparing its exact ref update; the destination ref was not changed{}.", note));
  }
  // Git moves the ref only if it still holds old_head. If it was at A for an update from A to B
  // and another writer has since moved it to C, the command fails and C stays.
  const auto swapped = git::run_git_text(checkout, {"update-ref", fmt::format("refs/heads/{}", branch),
                                                    std::string(new_head), std::string(old_head)});
  if (!swapped.success) {
    const std::string note = recover_checkout(checkout, branch, kRecoveryNote);
    return fail(fmt::format(
        "Fleet exact-SHA compare-and-swap failed; the destination ref was not changed by Fleet: {}{}",
        swapped.stderr_text, note));
  }

  // The ref moved: from here on nothing is a failure.
  const auto reattached = checkout_without_hooks(checkout, "--no-guess", branch);
  // The ref is judged before the result of the reattach, so a lost or moved ref is reported as
  // RECOVERY_REQUIRED even if the reattach failed too.
  const auto confirmed = read_ref(checkout, branch);
  if (!confirmed) {
    return FastForwardOutcome{
        .recovery = fmt::format("RECOVERY_REQUIRED: Fleet's exact-SHA update applied {} to {}, but its current value "
                                "could not be read. Preserve the staged integration branch for recovery; no reset or "
                                "clean was run.",
                                new_head, branch)};
  }
  // A byte comparison with the lower-case name git prints, so new_head has to be passed in that
  // form.
  if (*confirmed != new_head) {
    return FastForwardOutcome{
        .recovery = fmt::format("RECOVERY_REQUIRED: Fleet's exact-SHA update applied {} to {}, but it now resolves "
                                "to {}. Preserve the staged integration branch for recovery; no reset or clean was "
                                "run.",
                                new_head, branch, *confirmed)};
  }
  // The ref is proved by now and only the checkout is off its branch, hence ref_confirmed stays
  // true and the text lacks the RECOVERY_REQUIRED prefix.
  if (!reattached.success) {
    return FastForwardOutcome{
        .recovery = fmt::format("Fleet applied {} to {}, but Git could not reattach the checkout; local state was "
                                "preserved: {}",
                                new_head, branch, reattached.stderr_text),
        .ref_confirmed = true};
  }
  // Repeats the opening check against new_head, which covers the branch, HEAD and the files in one
  // step.
  auto final_check = verify_checkout_branch_and_clean(checkout, branch, new_head);
  if (final_check) return FastForwardOutcome{.ref_confirmed = true};
  // Reading the ref again separates a checkout that changed from a ref that moved. An unreadable
  // ref compares unequal to new_head and so falls through to RECOVERY_REQUIRED.
  if (read_ref(checkout, branch) == new_head) {
    return FastForwardOutcome{
        .recovery = fmt::format("Fleet applied {} to {}, but the checkout changed before final confirmation; no "
                                "reset or clean was run: {}",
                                new_head, branch, final_check.error()),
        .ref_confirmed = true};
  }
  return FastForwardOutcome{
      .recovery = fmt::format("RECOVERY_REQUIRED: Fleet applied {} to {}, but the target ref and checkout changed "
                              "before final confirmation. Preserve the staged integration branch; no reset or clean "
                              "was run: {}",
                              new_head, branch, final_check.error())};
}

}  // namespace qz::orchestration::fleet
