/*
 * Replaces a remote branch with the checked-out local one in two calls, each made under its own
 * repository reservation. prepare_force_push fetches the remote branch, checks that the repository
 * and its configuration still match what the caller saw, and returns a proof holding both commit
 * ids and the confirmation text. force_push_with_lease receives that proof back, tests it against
 * the present state, and hands the remote commit id to git as the lease. Nothing is kept in memory
 * between the calls, so every value the push relies on travels in the proof and is checked again.
 */
#include "git/expert/force_push.hpp"

#include <chrono>
#include <limits>
#include <string_view>

#include "git/changes/change_list.hpp"
#include "git/config/config_fingerprint.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/expert/remote_config.hpp"
#include "git/expert/remote_probe.hpp"
#include "git/expert/sequencer_state.hpp"
#include "git/sync/remote_git_run.hpp"
#include "utils/url_credentials.hpp"

namespace qz::git {
namespace force_push_detail {

constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinMillis = std::numeric_limits<std::int64_t>::min();

// The limit is moved to the other side of the comparison so that the test itself cannot overflow,
// which for signed integers is undefined behaviour. With a = kMaxMillis - 1000 and b = 5000, a
// exceeds kMaxMillis - 5000 and the result is kMaxMillis.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kMaxMillis - b) return kMaxMillis;
  if (b < 0 && a < kMinMillis - b) return kMinMillis;
  return a + b;
}

// Subtracting a negative value is the case that can pass the top: for a = 1000 and b = kMinMillis,
// kMaxMillis + b is -1, so the result is kMaxMillis.
std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) {
  if (b < 0 && a > kMaxMillis + b) return kMaxMillis;
  if (b > 0 && a < kMinMillis + b) return kMinMillis;
  return a - b;
}

// A proof prepared at 1,000,000 is accepted while the clock reads from 995,000 to 1,120,000, both
// ends included. The arithmetic saturates because prepared_at comes from the caller and may hold
// any value; an extreme one then counts as stale or too far ahead.
bool lease_is_fresh(std::int64_t prepared_at, std::int64_t now) {
  return prepared_at <= saturating_add(now, kForcePushClockSkewMillis) &&
         saturating_subtract(now, prepared_at) <= kForcePushLeaseMillis;
}

// Judges the text alone, without asking git whether the commit exists. It keeps anything but an
// object id out of the lease argument built later.
Result<void, GitOpError> require_commit_id_text(const std::string& id) {
  if (is_object_id_text(id)) return {};
  return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", id));
}

// With --porcelain git writes each refused ref to standard output
// ("!<TAB><src>:<dst><TAB>[rejected] (stale info)") and leaves only "failed
// to push some refs" on standard error, so the refusals' summaries are what
// tell a lease git refused from any other failure.
std::string refused_ref_summaries(std::string_view porcelain) {
  std::string summaries;
  while (!porcelain.empty()) {
    const auto end = porcelain.find('\n');
    std::string_view line = porcelain.substr(0, end);
    porcelain.remove_prefix(end == std::string_view::npos ? porcelain.size() : end + 1);
    const auto refs = line.find('\t');
    // When the first tab is missing, npos is passed on as it is, because searching from npos + 1
    // would start again at 0.
    const auto summary = refs == std::string_view::npos ? refs : line.find('\t', refs + 1);
    if (!line.starts_with('!') || summary == std::string_view::npos) continue;
    // Each summary starts with a newline because the result is appended directly to the standard
    // error text. The line quoted above adds "[rejected] (stale info)" on a line of its own.
    summaries += '\n';
    summaries += line.substr(summary + 1);
  }
  return summaries;
}

}  // namespace force_push_detail

std::int64_t unix_time_millis(const time::Clock& clock) {
  using namespace std::chrono;
  const auto since_epoch = clock.now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto whole_seconds = duration_cast<seconds>(since_epoch);
  const auto sub_second = duration_cast<nanoseconds>(since_epoch - whole_seconds).count() / 1'000'000;
  // Tests for overflow before multiplying. Taking the sub-second part off the limit first leaves
  // room for the addition too, so 1.5 seconds gives 1 * 1000 + 500 = 1500 and the largest results
  // still fit.
  if (whole_seconds.count() > (force_push_detail::kMaxMillis - sub_second) / 1000) return force_push_detail::kMaxMillis;
  return whole_seconds.count() * 1000 + sub_second;
}

// Both calls build the text here and the push compares it exactly, so a change of wording makes
// proofs that were already handed out stale.
std::string force_push_confirmation_text(const std::string& remote, const std::string& branch) {
  return "FORCE PUSH " + remote + "/" + branch;
}

// The lease names the commit the remote ref must still have, and git refuses the push when it has
// another. The refspec has no leading "+", since that would force the update whatever the lease
// says. "--end-of-options" keeps a remote name that starts with a dash from being taken as an
// option.
GitArgs build_force_push_arguments(const std::string& remote, const std::string& branch,
                                   const std::string& remote_ref, const std::string& remote_sha) {
  return {"push",
          "--porcelain",
          "--force-with-lease=" + remote_ref + ":" + remote_sha,
          "--end-of-options",
          remote,
          "refs/heads/" + branch + ":" + remote_ref};
}

Result<ForcePushProof, GitOpError> prepare_force_push(const std::filesystem::path& folder,
                                                      const std::string& remote_name,
                                                      const ExpertRefTarget& local_branch,
                                                      const RemoteConfigProof& expected, const time::Clock& clock) {
  // Not used by name again, but it must stay a local variable so that the reservation lasts until
  // the method returns.
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(verify_remote_config_proof(folder, expected));
  QZ_TRY(GitChanges fresh, require_git_repository(folder));
  QZ_TRY_VOID(require_clean_working_tree(fresh.files, "preparing a force push"));
  QZ_TRY_VOID(require_no_history_operation(folder));
  if (local_branch.kind != ExpertRefKind::kLocalBranch) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "Choose a local branch to force push.",
                                  "force push target was not a local branch"));
  }
  QZ_TRY(std::string local_sha, resolve_ref_target(folder, local_branch));
  const std::string& branch = local_branch.name;
  // The branch must be checked out and HEAD must be at its resolved commit, so the clean working
  // tree tested above belongs to the commit that will be pushed.
  if (fresh.branch != branch || fresh.head_sha != local_sha) {
    return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                  "Check out the reviewed local branch before preparing its force push.",
                                  "force push is limited to the current exact HEAD"));
  }
  QZ_TRY_VOID(find_configured_remote(folder, remote_name));
  const std::string remote_ref = "refs/heads/" + branch;
  const std::string tracking_ref = "refs/remotes/" + remote_name + "/" + branch;
  // Both names are checked before they are joined into the fetch refspec below.
  QZ_TRY_VOID(check_ref_name(folder, remote_ref, "remote branch"));
  QZ_TRY_VOID(check_ref_name(folder, tracking_ref, "remote-tracking branch"));

  // Here the "+" is needed: the tracking ref must follow the remote even when the remote's history
  // was rewritten. The two "--no-" options leave local tags and FETCH_HEAD as they were.
  auto fetched = run_remote_git(folder, {"fetch", "--no-tags", "--no-write-fetch-head", "--end-of-options",
                                         remote_name, "+" + remote_ref + ":" + tracking_ref});
  if (!fetched.success) {
    return fail(classify_expert_remote_failure(
        "Couldn't refresh '" + remote_name + "/" + branch + "' before preparing the force push.",
        utils::mask_url_credentials(fetched.stderr_text)));
  }
  QZ_TRY(std::string remote_sha, probe_remote_branch_oid(folder, remote_name, remote_ref));
  // The remote is asked once more after the fetch and must agree with the tracking ref. If someone
  // pushed in between, the sealed id would name a commit that was not fetched and could not be
  // reviewed.
  if (git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", tracking_ref}) != remote_sha) {
    return fail(stale_review_error("remote-tracking branch"));
  }
  QZ_TRY(RemoteListResult after, read_remote_config_snapshot(folder));
  // Compared with what the caller passed in, not with a capture made in this method, so a change
  // at any point since the caller's own view ends the preparation.
  if (after.proof.state != expected.state || after.proof.config_sha256 != expected.config_sha256 ||
      after.proof.branch != expected.branch) {
    return fail(stale_review_error("force-push preparation"));
  }
  // The time is taken after the fetch and the probe, so a slow network does not use up the lease.
  return ForcePushProof{.prepared_at = unix_time_millis(clock),
                        .state = std::move(after.proof.state),
                        .config_sha256 = std::move(after.proof.config_sha256),
                        .remote_name = remote_name,
                        .branch = branch,
                        .local_sha = std::move(local_sha),
                        .remote_ref = remote_ref,
                        .remote_sha = std::move(remote_sha),
                        .protected_branch = is_remote_default_branch(folder, branch),
                        .required_confirmation = force_push_confirmation_text(remote_name, branch)};
}

Result<ForcePushResult, GitOpError> force_push_with_lease(const std::filesystem::path& folder,
                                                          const ForcePushProof& proof,
                                                          const std::string& typed_confirmation,
                                                          const time::Clock& clock) {
  using namespace force_push_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  // Checked before the proof's other fields, so an expired proof costs no further git runs.
  if (!lease_is_fresh(proof.prepared_at, unix_time_millis(clock))) return fail(stale_review_error("force-push lease"));
  QZ_TRY_VOID(validate_remote_name(folder, proof.remote_name));
  QZ_TRY_VOID(require_commit_id_text(proof.local_sha));
  QZ_TRY_VOID(require_commit_id_text(proof.remote_sha));
  const std::string local_ref = "refs/heads/" + proof.branch;
  QZ_TRY_VOID(check_ref_name(folder, local_ref, "local branch"));
  // Preparation derives both refs from one branch name, so a proof for "main" must target
  // "refs/heads/main"; a proof pointing at another remote branch is refused.
  if (proof.remote_ref != local_ref) return fail(stale_review_error("force-push target"));

  QZ_TRY(GitChanges fresh, ensure_state_proof_unchanged(folder, proof.state));
  QZ_TRY_VOID(require_clean_working_tree(fresh.files, "force pushing"));
  QZ_TRY_VOID(require_no_history_operation(folder));
  // The ref is also read by its full name, so the commit reviewed, the commit at HEAD and the one
  // "refs/heads/<branch>" names in the push are the same.
  const bool source_unchanged =
      fresh.branch == proof.branch && fresh.head_sha == proof.local_sha &&
      git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", local_ref}) == proof.local_sha;
  if (!source_unchanged) return fail(stale_review_error("force-push source branch"));
  QZ_TRY(std::string config, fingerprint_git_config(folder));
  // A changed configuration could send the same remote name to another URL, so the fingerprint
  // must match before the remote is contacted.
  if (config != proof.config_sha256) return fail(stale_review_error("remote configuration"));
  QZ_TRY_VOID(find_configured_remote(folder, proof.remote_name));

  // Worked out again instead of taken from the proof, so a branch that became the remote's default
  // since preparation needs a new review.
  const bool protected_branch = is_remote_default_branch(folder, proof.branch);
  const std::string required = force_push_confirmation_text(proof.remote_name, proof.branch);
  if (protected_branch != proof.protected_branch || required != proof.required_confirmation) {
    return fail(stale_review_error("protected-branch status and confirmation"));
  }
  if (typed_confirmation != required) {
    // The text to type is the same for every branch; only the error kind tells the caller that a
    // protected branch was involved.
    return fail(build_git_failure(protected_branch ? GitOpErrorKind::kProtectedBranch : GitOpErrorKind::kInvalidName,
                                  "Type '" + required + "' exactly to confirm the force push.",
                                  "force-push confirmation did not match"));
  }

  // This probe gives a clear message when the remote has already moved. A move between the probe
  // and the push is left to the lease argument, which git checks itself.
  QZ_TRY(std::string current_remote, probe_remote_branch_oid(folder, proof.remote_name, proof.remote_ref));
  if (current_remote != proof.remote_sha) {
    return fail(build_git_failure(GitOpErrorKind::kNonFastForward,
                                  "The remote branch moved after the lease was prepared. Refresh and review the new "
                                  "remote commit before trying again.",
                                  "expected " + proof.remote_sha + ", found " + current_remote));
  }
  // The user's own push: their pre-push hook runs and may refuse it. The
  // fetch and the probes around it are the core's reads and run none.
  auto pushed = run_remote_git(
      folder, build_force_push_arguments(proof.remote_name, proof.branch, proof.remote_ref, proof.remote_sha), nullptr,
      RepositoryPrograms::kUsersWrite);
  if (!pushed.success) {
    std::string raw = utils::mask_url_credentials(pushed.stderr_text);
    // The refusal summaries from standard output are added only for the classification; the raw
    // text is then set back to standard error alone.
    GitOpError refused = classify_expert_remote_failure(
        "Couldn't update '" + proof.remote_name + "/" + proof.branch + "' with the reviewed force-with-lease.",
        raw + utils::mask_url_credentials(refused_ref_summaries(pushed.stdout_text)));
    refused.raw = std::move(raw);
    return fail(std::move(refused));
  }
  // Success is judged by reading the remote back, not by git's exit status alone. A failure from
  // here on does not mean that the push was undone.
  QZ_TRY(std::string after_push, probe_remote_branch_oid(folder, proof.remote_name, proof.remote_ref));
  if (after_push != proof.local_sha) {
    return fail(build_git_failure(
        GitOpErrorKind::kStalePreview,
        "Git reported a successful push, but the remote branch does not point to the reviewed local commit.",
        "expected " + proof.local_sha + ", found " + after_push));
  }
  // The state is captured again after the push so that the caller gets a current proof for its
  // next guarded command.
  QZ_TRY(GitChanges final_state, require_git_repository(folder));
  return ForcePushResult{.message = "Updated '" + proof.remote_name + "/" + proof.branch + "' with force-with-lease.",
                         .remote_name = proof.remote_name,
                         .branch = proof.branch,
                         .pushed_sha = proof.local_sha,
                         .previous_remote_sha = proof.remote_sha,
                         .proof = std::move(final_state.proof)};
}

}  // namespace qz::git
