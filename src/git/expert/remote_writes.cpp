/*
 * Runs the local git commands that add, change and remove remotes and set a branch's upstream. The
 * four writes share one path: take the repository reservation, compare the reviewed proof with a
 * fresh read, check the input, run git, then read the configuration again to build the answer. The
 * reservation is taken first and lives until the function returns, so the check, the write and the
 * final read all happen under it. Listed URLs are masked while the configuration holds the real
 * ones, so an edited URL has its credentials put back before it is stored.
 */
#include "git/expert/remote_writes.hpp"

#include <algorithm>

#include "core/white_space.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/runner/git_wrappers.hpp"
#include "utils/url_credentials.hpp"

namespace qz::git {
namespace remote_writes_detail {

// Includes the scheme separator, so the position of a match is also the length of the scheme
// before it.
constexpr std::string_view kMaskedUserInfo = "://***@";

std::string push_url_key(const std::string& name) { return "remote." + name + ".pushurl"; }
std::string fetch_url_key(const std::string& name) { return "remote." + name + ".url"; }

GitOpError push_url_error(std::string raw) {
  return unknown_git_failure("Couldn't update the remote push URL.", std::move(raw));
}

// Clears every value of the key and then adds at most one, so several configured push URLs become
// a single one. Without `push_url` the key stays absent and git pushes to the fetch URL. If the
// add fails, the old values are already gone; undoing that is left to the caller.
Result<void, GitOpError> write_push_url(const std::filesystem::path& folder, const std::string& name,
                                        const std::optional<std::string>& push_url) {
  const std::string key = push_url_key(name);
  auto unset = run_git_text(folder, {"config", "--local", "--unset-all", "--end-of-options", key});
  // An absent key answers with an empty error output: nothing to remove.
  if (!unset.success && !unset.stderr_text.empty()) {
    return fail(push_url_error(utils::mask_url_credentials(unset.stderr_text)));
  }
  if (push_url) {
    auto added = run_git_text(folder, {"config", "--local", "--add", "--end-of-options", key, *push_url});
    // The detail is a fixed text because git's own output could repeat the URL, which may carry
    // credentials at this point.
    if (!added.success) return fail(push_url_error("git config rejected the reviewed push URL"));
  }
  return {};
}

// Puts back a key with several values: clear it, then add the values in their earlier order. An
// empty list leaves the key absent. Results are ignored, since the caller is already returning the
// error that led here.
void restore_config_values(const std::filesystem::path& folder, const std::string& key,
                           const std::vector<std::string>& values) {
  (void)run_git_text(folder, {"config", "--local", "--unset-all", "--end-of-options", key});
  for (const std::string& value : values) {
    (void)run_git_text(folder, {"config", "--local", "--add", "--end-of-options", key, value});
  }
}

Result<RemoteWriteResult, GitOpError> build_remote_write_result(const std::filesystem::path& folder,
                                                                std::string message,
                                                                const std::optional<std::string>& name) {
  QZ_TRY(RemoteListResult fresh, read_remote_config_snapshot(folder));
  RemoteWriteResult result{.message = std::move(message), .proof = std::move(fresh.proof)};
  if (name) {
    const auto found = std::ranges::find(fresh.remotes, *name, &RemoteEntry::name);
    // When the name is not in the fresh listing, `remote` stays empty and the call still succeeds.
    if (found != fresh.remotes.end()) result.remote = std::move(*found);
  }
  return result;
}

// The remote owning "<remote>/<branch>": the longest configured name R with
// the branch name starting "R/" and something after it.
const RemoteEntry* find_remote_for_branch(const std::vector<RemoteEntry>& remotes, std::string_view branch) {
  const RemoteEntry* owner = nullptr;
  for (const RemoteEntry& remote : remotes) {
    // The length test keeps the index below in range and demands at least one character after the
    // slash. For the remote "origin" a branch needs more than 7 characters: "origin/main" has 11
    // and matches, "origin/" has 7 and does not.
    const bool owns = branch.size() > remote.name.size() + 1 && branch.starts_with(remote.name) &&
                      branch[remote.name.size()] == '/';
    // Remote names may contain slashes: with "team" and "team/a" configured, both match
    // "team/a/x", and the longer "team/a" owns it. The returned pointer refers into `remotes`.
    if (owns && (owner == nullptr || remote.name.size() > owner->name.size())) owner = &remote;
  }
  return owner;
}

// A submitted URL checked and, when it still carries the mask, given the
// configured credentials back (or refused).
Result<std::string, GitOpError> checked_url(std::string_view submitted, std::string_view label,
                                            const std::vector<std::string>& configured) {
  QZ_TRY(std::string url, validate_remote_url(submitted, label));
  if (url.find(kMaskedUserInfo) == std::string::npos) return url;
  // Only the first configured value is compared. With none configured there is nothing to take
  // credentials from, so a URL with the mask is refused.
  auto restored = configured.empty() ? std::nullopt : restore_masked_credentials(url, configured.front());
  if (!restored) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The " + std::string(label) + " is invalid.",
                                  "masked credentials do not match the configured URL"));
  }
  return std::move(*restored);
}

}  // namespace remote_writes_detail

std::optional<std::string> restore_masked_credentials(const std::string& submitted, const std::string& configured) {
  using remote_writes_detail::kMaskedUserInfo;
  const auto mask = submitted.find(kMaskedUserInfo);
  if (mask == std::string::npos) return submitted;
  const auto scheme_end = configured.find("://");
  if (scheme_end == std::string::npos || configured.compare(0, scheme_end, submitted, 0, mask) != 0) {
    return std::nullopt;
  }
  const std::string_view authority_and_rest = std::string_view(configured).substr(scheme_end + 3);
  // Cutting at the first slash keeps an "@" in the path from being taken for the end of the user
  // information.
  const std::string_view authority = authority_and_rest.substr(0, authority_and_rest.find('/'));
  // The last "@" splits the authority, so a password that contains an unescaped "@" stays whole.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view user_info = authority.substr(0, at);
  const std::string_view configured_host = authority.substr(at + 1);
  const std::string_view after_mask = std::string_view(submitted).substr(mask + kMaskedUserInfo.size());
  // The comparison is exact and includes the port, so "host:8443" does not match "host". Without
  // it, editing the host would send the stored credentials to another server.
  if (after_mask.substr(0, after_mask.find('/')) != configured_host) return std::nullopt;
  // `mask + 3` keeps the scheme together with "://" and drops the masked part.
  return submitted.substr(0, mask + 3) + std::string(user_info) + "@" + std::string(after_mask);
}

Result<RemoteWriteResult, GitOpError> add_git_remote(const std::filesystem::path& folder, const std::string& name,
                                                     const RemoteUrls& urls, const RemoteConfigProof& expected) {
  using namespace remote_writes_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY(RemoteListResult reviewed, verify_remote_config_proof(folder, expected));
  QZ_TRY_VOID(validate_remote_name(folder, name));
  if (std::ranges::find(reviewed.remotes, name, &RemoteEntry::name) != reviewed.remotes.end()) {
    return fail(build_git_failure(GitOpErrorKind::kBranchExists, "Remote '" + name + "' already exists."));
  }
  // Both URLs are checked before git runs, so a bad push URL cannot leave a half-configured remote
  // behind.
  QZ_TRY(std::string fetch_url, validate_remote_url(urls.fetch_url, "fetch URL"));
  std::optional<std::string> push_url;
  if (urls.push_url) {
    QZ_TRY(push_url, validate_remote_url(*urls.push_url, "push URL"));
  }
  auto added = run_git_text(folder, {"remote", "add", "--end-of-options", name, fetch_url});
  if (!added.success) {
    return fail(unknown_git_failure("Couldn't add remote '" + name + "'.",
                                    "git remote add rejected the reviewed configuration"));
  }
  // This also runs without a push URL and then only clears the key. If it fails, the remote added
  // just above is removed again.
  if (auto written = write_push_url(folder, name, push_url); !written.has_value()) {
    (void)run_git_text(folder, {"remote", "remove", "--end-of-options", name});
    return fail(std::move(written).error());
  }
  return build_remote_write_result(folder, "Added remote '" + name + "'.", name);
}

Result<RemoteWriteResult, GitOpError> update_git_remote(const std::filesystem::path& folder, const std::string& name,
                                                        const RemoteUrls& urls, const RemoteConfigProof& expected) {
  using namespace remote_writes_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(verify_remote_config_proof(folder, expected));
  QZ_TRY(RemoteEntry listed, find_configured_remote(folder, name));
  // The unmasked values have to be read before the first write. They supply the credentials for
  // edited URLs and are what gets restored if the push URL write fails.
  const auto earlier_urls = read_local_config_values(folder, fetch_url_key(name));
  const auto earlier_push_urls = read_local_config_values(folder, push_url_key(name));

  // The submission is compared with the masked listing, because that is the form the user saw.
  // Equal text means no change; writing it would store the mask in place of the credentials.
  const bool fetch_changes = trim_white_space(urls.fetch_url) != listed.fetch_url;
  // The push key is left alone in two cases: the URL came back as listed, or none was sent while a
  // configured push URL reads the same as the fetch URL. In other cases a missing push URL clears
  // the key.
  const bool push_unchanged =
      (urls.push_url && trim_white_space(*urls.push_url) == listed.push_url) ||
      (!urls.push_url && !earlier_push_urls.empty() && listed.push_url == listed.fetch_url);

  std::string fetch_url;
  if (fetch_changes) {
    QZ_TRY(fetch_url, checked_url(urls.fetch_url, "fetch URL", earlier_urls));
  }
  std::optional<std::string> push_url;
  if (!push_unchanged && urls.push_url) {
    // A remote without a push URL of its own pushes to its fetch URL, so a masked push URL then
    // takes its credentials from there.
    QZ_TRY(push_url, checked_url(*urls.push_url, "push URL", earlier_push_urls.empty() ? earlier_urls : earlier_push_urls));
  }

  if (fetch_changes) {
    // Replaces all values of the key, so a remote with several fetch URLs ends up with one.
    auto replaced =
        run_git_text(folder, {"config", "--local", "--replace-all", "--end-of-options", fetch_url_key(name), fetch_url});
    if (!replaced.success) {
      return fail(unknown_git_failure("Couldn't update remote '" + name + "'.",
                                      "git remote set-url rejected the reviewed fetch URL"));
    }
  }
  if (!push_unchanged) {
    if (auto written = write_push_url(folder, name, push_url); !written.has_value()) {
      // Both keys are restored even if the fetch URL was not touched; that rewrites the values it
      // already had.
      restore_config_values(folder, fetch_url_key(name), earlier_urls);
      restore_config_values(folder, push_url_key(name), earlier_push_urls);
      return fail(std::move(written).error());
    }
  }
  return build_remote_write_result(folder, "Updated remote '" + name + "'.", name);
}

Result<RemoteWriteResult, GitOpError> remove_git_remote(const std::filesystem::path& folder, const std::string& name,
                                                        const RemoteConfigProof& expected) {
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(verify_remote_config_proof(folder, expected));
  // Gives an unknown name the noRemote error before git is asked to remove anything.
  QZ_TRY_VOID(find_configured_remote(folder, name));
  auto removed = run_git_text(folder, {"remote", "remove", "--end-of-options", name});
  if (!removed.success) {
    return fail(unknown_git_failure("Couldn't remove remote '" + name + "'.",
                                    utils::mask_url_credentials(removed.stderr_text)));
  }
  return remote_writes_detail::build_remote_write_result(folder, "Removed remote '" + name + "'.", std::nullopt);
}

Result<RemoteWriteResult, GitOpError> set_git_upstream(const std::filesystem::path& folder,
                                                       const ExpertRefTarget& local_branch,
                                                       const ExpertRefTarget& remote_branch,
                                                       const RemoteConfigProof& expected) {
  using namespace remote_writes_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(verify_remote_config_proof(folder, expected));
  if (local_branch.kind != ExpertRefKind::kLocalBranch || remote_branch.kind != ExpertRefKind::kRemoteBranch) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName,
                                  "Choose one local branch and one remote branch for tracking.",
                                  "invalid ref kinds for upstream"));
  }
  QZ_TRY_VOID(resolve_ref_target(folder, local_branch));
  QZ_TRY_VOID(resolve_ref_target(folder, remote_branch));
  // The owner is looked up in the configured remotes because a name such as "a/b/c" does not show
  // where the remote's name ends.
  QZ_TRY(std::vector<RemoteEntry> remotes, list_configured_remotes(folder));
  const RemoteEntry* owner = find_remote_for_branch(remotes, remote_branch.name);
  if (owner == nullptr) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected remote branch identity is invalid.",
                                  remote_branch.name));
  }
  const std::string owner_name = owner->name;
  // The full ref name keeps git from confusing the remote branch with a local branch that is also
  // called "origin/main".
  const std::string tracking_ref = "refs/remotes/" + remote_branch.name;
  auto set = run_git_text(folder, {"branch", "--set-upstream-to=" + tracking_ref, "--end-of-options", local_branch.name});
  if (!set.success) {
    return fail(unknown_git_failure("Couldn't set the upstream for '" + local_branch.name + "'.",
                                    utils::mask_url_credentials(set.stderr_text)));
  }
  // Success of the command is not enough: git must report the same full ref as the branch's
  // upstream. An empty or different answer is returned as a stale review.
  const auto recorded =
      git_stdout_trimmed(folder, {"for-each-ref", "--format=%(upstream)", "refs/heads/" + local_branch.name});
  if (recorded != tracking_ref) return fail(stale_review_error("branch upstream"));
  return build_remote_write_result(
      folder, "Set '" + local_branch.name + "' to track '" + remote_branch.name + "'.", owner_name);
}

}  // namespace qz::git
