/*
 * Lists the configured remotes together with a proof of the state they were read in, and validates
 * remote names and URLs. A snapshot reads the repository state and a configuration fingerprint
 * before and after the list and retries when they differ; verification takes a new snapshot and
 * compares its proof with the expected one. Listing asks git for the names and then describes each
 * one, with its URLs passed through credential masking, so a URL in a RemoteEntry is for display
 * and may differ from the configured text.
 */
#include "git/expert/remote_config.hpp"

#include <algorithm>

#include "core/white_space.hpp"
#include "git/changes/change_list.hpp"
#include "git/config/config_fingerprint.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/runner/git_wrappers.hpp"
#include "utils/url_credentials.hpp"

namespace qz::git {
namespace remote_config_detail {

constexpr int kSnapshotAttempts = 3;
constexpr std::size_t kMaxRemoteNames = 100;
constexpr std::size_t kMaxRemoteNameBytes = 255;
constexpr std::size_t kMaxRemoteUrlBytes = 4096;

// C0 controls, DEL and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0085 is C2 85 and is refused, while the no-break space U+00A0, C2 A0, passes this test. A
    // C2 as last byte has no partner to look at.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Lines without "\r\n" / "\n", blank ones skipped, each kept as written.
std::vector<std::string> config_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) lines.emplace_back(line);
  }
  return lines;
}

Result<RemoteEntry, GitOpError> describe_remote(const std::filesystem::path& folder, const std::string& name) {
  // The name is checked before it goes into config keys such as remote.origin.fetch.
  QZ_TRY_VOID(validate_remote_name(folder, name));
  RemoteEntry entry{.name = name};
  auto fetch = run_git_text(folder, {"remote", "get-url", "--end-of-options", name});
  if (fetch.success) entry.fetch_url = utils::mask_url_credentials(fetch.stdout_text);
  auto push = run_git_text(folder, {"remote", "get-url", "--push", "--end-of-options", name});
  // Falls back to the fetch URL, which is already masked at this point, so the order of the two
  // queries matters.
  entry.push_url = push.success ? utils::mask_url_credentials(push.stdout_text) : entry.fetch_url;
  entry.fetch_refspecs = read_local_config_values(folder, "remote." + name + ".fetch");
  entry.push_refspecs = read_local_config_values(folder, "remote." + name + ".push");
  return entry;
}

}  // namespace remote_config_detail

Result<RemoteListResult, GitOpError> read_remote_config_snapshot(const std::filesystem::path& folder) {
  using namespace remote_config_detail;
  // A read that fails returns at once; only a state that changed during the read is tried again,
  // three attempts in all.
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    QZ_TRY(GitChanges before, require_git_repository(folder));
    QZ_TRY(std::string config_before, fingerprint_git_config(folder));
    QZ_TRY(std::vector<RemoteEntry> remotes, list_configured_remotes(folder));
    auto branch = checked_out_branch_name(folder);
    auto upstream = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
    QZ_TRY(std::string config_after, fingerprint_git_config(folder));
    QZ_TRY(GitChanges after, require_git_repository(folder));
    // The branch is read by a separate command, so it is compared with the later state too;
    // otherwise the proof could pair one branch with the state of another.
    const bool stable = before.proof == after.proof && before.branch == after.branch &&
                        config_before == config_after && branch == after.branch;
    if (!stable) continue;
    return RemoteListResult{.remotes = std::move(remotes),
                            .proof = RemoteConfigProof{.state = std::move(after.proof),
                                                       .config_sha256 = std::move(config_after),
                                                       .branch = std::move(branch),
                                                       .upstream = std::move(upstream)}};
  }
  return fail(stale_review_error("repository configuration"));
}

Result<RemoteListResult, GitOpError> verify_remote_config_proof(const std::filesystem::path& folder,
                                                                const RemoteConfigProof& expected) {
  QZ_TRY(RemoteListResult fresh, read_remote_config_snapshot(folder));
  // On a match the list just read is returned, so the caller works from the same read that was
  // compared.
  if (fresh.proof != expected) return fail(stale_review_error("remote configuration"));
  return fresh;
}

Result<std::vector<RemoteEntry>, GitOpError> list_configured_remotes(const std::filesystem::path& folder) {
  using namespace remote_config_detail;
  auto listed = run_git_text(folder, {"remote"});
  if (!listed.success) {
    // Git's error text can quote a URL, so it is masked like the URLs themselves.
    return fail(unknown_git_failure("Couldn't list configured Git remotes.",
                                    utils::mask_url_credentials(listed.stderr_text)));
  }
  auto names = config_lines(listed.stdout_text);
  // Cut before sorting: of 120 names the first 100 in git's output order stay, not the first 100
  // by name.
  if (names.size() > kMaxRemoteNames) names.resize(kMaxRemoteNames);
  std::ranges::sort(names);
  // std::unique removes only equal neighbours, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<RemoteEntry> remotes;
  remotes.reserve(names.size());
  for (const std::string& name : names) {
    // One name that fails validation fails the whole list.
    QZ_TRY(RemoteEntry entry, describe_remote(folder, name));
    remotes.push_back(std::move(entry));
  }
  return remotes;
}

std::vector<std::string> read_local_config_values(const std::filesystem::path& folder, const std::string& key) {
  auto values = run_git_text(folder, {"config", "--local", "--get-all", "--end-of-options", key});
  // git config fails for a key that is not set, so a missing key and a failed read both give an
  // empty list.
  if (!values.success) return {};
  return remote_config_detail::config_lines(values.stdout_text);
}

Result<RemoteEntry, GitOpError> find_configured_remote(const std::filesystem::path& folder, const std::string& name) {
  QZ_TRY_VOID(validate_remote_name(folder, name));
  QZ_TRY(std::vector<RemoteEntry> remotes, list_configured_remotes(folder));
  const auto found = std::ranges::find(remotes, name, &RemoteEntry::name);
  if (found == remotes.end()) {
    return fail(build_git_failure(GitOpErrorKind::kNoRemote, "Remote '" + name + "' is no longer configured."));
  }
  return std::move(*found);
}

Result<void, GitOpError> validate_remote_name(const std::filesystem::path& folder, const std::string& name) {
  using namespace remote_config_detail;
  // Trimming must change nothing, so a name with outer white space is refused rather than
  // repaired.
  const bool plain = !name.empty() && name.size() <= kMaxRemoteNameBytes && !name.starts_with('-') &&
                     trim_white_space(name) == name && !has_control_character(name);
  if (!plain) return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The remote name is invalid.", name));
  // The name is tested inside a full ref, as in refs/remotes/origin/probe, because by default it
  // becomes part of the remote's tracking refs.
  return check_ref_name(folder, "refs/remotes/" + name + "/probe", "remote");
}

Result<std::string, GitOpError> validate_remote_url(std::string_view url, std::string_view label) {
  using namespace remote_config_detail;
  const std::string_view trimmed = trim_white_space(url);
  // Size and first character are tested after trimming, so "  -x" is refused as well. Only the
  // form is checked, not whether the remote answers. Callers should go on with the returned text,
  // which is the trimmed one.
  if (trimmed.empty() || trimmed.size() > kMaxRemoteUrlBytes || trimmed.starts_with('-') ||
      has_control_character(trimmed)) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The " + std::string(label) + " is invalid.",
                                  "remote URL is empty, too long, option-like, or contains control characters"));
  }
  return std::string(trimmed);
}

}  // namespace qz::git
