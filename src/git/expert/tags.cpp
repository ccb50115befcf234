/*
 * Lists, creates, deletes and pushes tags through git, and checks every write by reading the tag
 * back. Lookups by name go through the same listing, so an entry the user looked at can be
 * compared with the current one field for field. Create and delete first reserve the repository
 * and check the state proof, while push checks a proof of the remote configuration instead. After
 * git succeeds, the tag is looked up again locally or on the remote, and only then is a new proof
 * captured for the result. The message check at the centre of annotated tags also serves the stash
 * code.
 */
#include "git/expert/tags.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/changes/change_list.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/expert/remote_config.hpp"
#include "git/expert/remote_probe.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/sync/remote_git_run.hpp"
#include "utils/url_credentials.hpp"

namespace qz::git {
namespace tags_detail {

constexpr std::string_view kTagsPrefix = "refs/tags/";
// Counts the lines read, so a line that is skipped uses up one of the 500 too.
constexpr std::size_t kMaxTagLines = 500;
// Measured in bytes after trimming, so text outside ASCII reaches it with fewer characters.
constexpr std::size_t kMaxMessageBytes = 8192;
constexpr int kListAttempts = 3;

std::optional<std::string> non_empty_trimmed(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

GitOpError changed_tag_error() { return stale_review_error("selected tag"); }

// The entry named "refs/tags/<name>", after the name passed the ref checks.
Result<std::optional<GitTagEntry>, GitOpError> find_tag_by_name(const std::filesystem::path& folder,
                                                                const std::string& name) {
  // The prefix would hide a leading dash from a check of the full ref, so the dash is tested on
  // the bare name.
  const std::string full_ref = std::string(kTagsPrefix) + name;
  if (name.starts_with('-')) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The tag name is invalid.", name));
  }
  QZ_TRY_VOID(check_ref_name(folder, full_ref, "tag"));
  QZ_TRY(std::vector<GitTagEntry> tags, list_repository_tags(folder));
  const auto found = std::ranges::find(tags, full_ref, &GitTagEntry::full_ref);
  // A missing tag is a success with an empty value; errors are kept for bad names and failed git
  // calls. Create needs the tag to be absent beforehand, and delete needs it absent afterwards.
  if (found == tags.end()) return std::optional<GitTagEntry>{};
  return std::optional<GitTagEntry>(std::move(*found));
}

// The entry comes from the caller, so its name and full ref must first agree: name "v1" needs
// "refs/tags/v1". The current entry is then compared as a whole, and a tag that vanished gives the
// same stale error as one that changed.
Result<GitTagEntry, GitOpError> verify_expected_tag(const std::filesystem::path& folder, const GitTagEntry& expected) {
  if (std::string(kTagsPrefix) + expected.name != expected.full_ref) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected tag identity is invalid.",
                                  expected.full_ref));
  }
  QZ_TRY(std::optional<GitTagEntry> current, find_tag_by_name(folder, expected.name));
  if (!current || *current != expected) return fail(changed_tag_error());
  return std::move(*current);
}

// Cuts between characters and not inside one; text shorter than `count` comes back whole.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    const std::size_t length = utf8_sequence_length(text, at);
    // A length of 0 still moves one byte on, so the loop cannot stall.
    at += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, at));
}

Result<GitStateProof, GitOpError> fresh_proof(const std::filesystem::path& folder) {
  QZ_TRY(GitChanges changes, require_git_repository(folder));
  return std::move(changes.proof);
}

}  // namespace tags_detail

// Reads one line per ref with seven NUL-separated fields: ref name, object, peeled object, object
// type, subject, tagger and tagger date. Sorting by ref name keeps the order, and so the part
// within the cap, the same from call to call.
Result<std::vector<GitTagEntry>, GitOpError> list_repository_tags(const std::filesystem::path& folder) {
  using namespace tags_detail;
  auto listed = run_git_text(
      folder, {"for-each-ref", "--sort=refname",
               "--format=%(refname)%00%(objectname)%00%(*objectname)%00%(objecttype)%00%(contents:subject)%00%("
               "taggername)%00%(taggerdate:iso-strict)",
               "refs/tags"});
  if (!listed.success) return fail(unknown_git_failure("Couldn't list repository tags.", std::move(listed.stderr_text)));
  std::vector<GitTagEntry> tags;
  std::string_view rest = listed.stdout_text;
  for (std::size_t lines = 0; !rest.empty() && lines < kMaxTagLines; ++lines) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a line feed; the rest is then emptied, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    while (true) {
      const auto nul = line.find('\0');
      fields.push_back(line.substr(0, nul));
      if (nul == std::string_view::npos) break;
      line.remove_prefix(nul + 1);
    }
    // All seven fields must be there because fields[6] is read below. The prefix is 10 bytes long,
    // so "refs/tags/v1" yields the name "v1", and a bare prefix would yield an empty one.
    if (fields.size() < 7 || !fields[0].starts_with(kTagsPrefix) || fields[0] == kTagsPrefix || fields[1].empty()) {
      continue;
    }
    // For a lightweight tag on a commit, git's subject field holds the commit's own subject, so
    // the message is kept only when the ref points at a tag object.
    const bool annotated = fields[3] == "tag";
    GitTagEntry entry{.name = std::string(fields[0].substr(kTagsPrefix.size())),
                      .full_ref = std::string(fields[0]),
                      .ref_oid = std::string(fields[1]),
                      .target_oid = std::string(fields[2]),
                      .kind = annotated ? GitTagKind::kAnnotated : GitTagKind::kLightweight,
                      .message = annotated ? non_empty_trimmed(fields[4]) : std::nullopt,
                      .tagger = non_empty_trimmed(fields[5]),
                      .timestamp = non_empty_trimmed(fields[6])};
    // A ref that is not an annotated tag names its object directly: a commit
    // resolves to itself and a tree or blob names none, so the object stands.
    if (entry.target_oid.empty()) entry.target_oid = entry.ref_oid;
    tags.push_back(std::move(entry));
  }
  return tags;
}

// Captures the proof on both sides of the listing and accepts the tags only if the two agree, so
// the returned proof belongs to the returned tags. After three tries that each saw a change it
// gives up with a stale error.
Result<GitTagListResult, GitOpError> list_git_tags(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < tags_detail::kListAttempts; ++attempt) {
    QZ_TRY(GitChanges before, require_git_repository(folder));
    QZ_TRY(std::vector<GitTagEntry> tags, list_repository_tags(folder));
    QZ_TRY(GitChanges after, require_git_repository(folder));
    if (before.proof == after.proof) return GitTagListResult{.tags = std::move(tags), .proof = std::move(after.proof)};
  }
  return fail(stale_review_error("repository state"));
}

// Trims first and measures the trimmed text, so 8192 bytes pass, 8193 fail, and surrounding white
// space costs nothing. A NUL is refused because the text becomes a command-line argument, which
// would end there. The trimmed text is what callers must pass on.
Result<std::string, GitOpError> validate_git_message_text(std::string_view text, std::string_view label,
                                                          bool allow_empty) {
  const std::string_view trimmed = trim_white_space(text);
  if ((trimmed.empty() && !allow_empty) || trimmed.size() > tags_detail::kMaxMessageBytes ||
      trimmed.find('\0') != std::string_view::npos) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName,
                                  "The " + std::string(label) + " is empty or too long.",
                                  "invalid message length or NUL byte"));
  }
  return std::string(trimmed);
}

Result<GitTagOperationResult, GitOpError> create_git_tag(const std::filesystem::path& folder,
                                                         const CreateTagRequest& request,
                                                         const GitStateProof& expected) {
  using namespace tags_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(ensure_state_proof_unchanged(folder, expected));
  // Checks the name as well as looking for a clash, so a malformed name fails here before the
  // target is resolved.
  QZ_TRY(std::optional<GitTagEntry> existing, find_tag_by_name(folder, request.name));
  if (existing) {
    return fail(build_git_failure(GitOpErrorKind::kBranchExists, "Tag '" + request.name + "' already exists.",
                                  existing->full_ref));
  }
  // Resolved once to an object id, so that a branch moving meanwhile cannot change what gets
  // tagged, and the read-back has a fixed value to compare with.
  QZ_TRY(std::string commit, resolve_ref_target(folder, request.target));
  GitArgs args;
  if (request.kind == GitTagKind::kAnnotated) {
    QZ_TRY(std::string message, validate_git_message_text(request.annotation.value_or(""), "tag annotation", false));
    // Overrides a configured tag.gpgSign, so that setting cannot turn this into a signed tag.
    args = {"-c", "tag.gpgSign=false", "tag", "-a", "-m", message, "--end-of-options", request.name, commit};
  } else {
    // A blank annotation is let through and ignored; only real text is refused, since a
    // lightweight tag has no place to store it.
    if (request.annotation && !is_blank(*request.annotation)) {
      return fail(build_git_failure(GitOpErrorKind::kInvalidName, "A lightweight tag cannot include an annotation.",
                                    "annotation supplied for lightweight tag"));
    }
    args = {"tag", "--end-of-options", request.name, commit};
  }
  // The user's hooks see the tag they asked for (the read-back below catches a change).
  auto created = run_git_user_write(folder, args, kGitReadLimit);
  if (!created.success) {
    return fail(unknown_git_failure("Couldn't create tag '" + request.name + "'.", std::move(created.stderr_text)));
  }
  QZ_TRY(std::optional<GitTagEntry> tag, find_tag_by_name(folder, request.name));
  if (!tag) return fail(unknown_git_failure("Git reported success but the new tag is unavailable.", "created tag not found"));
  // One comparison serves both kinds: target_oid is the peeled object of an annotated tag and the
  // ref's own object for a lightweight one. The tag is not removed on a mismatch, so the user can
  // inspect it.
  if (tag->target_oid != commit || tag->kind != request.kind) {
    return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                  "A Git hook changed the reviewed tag. Inspect the tag before continuing.",
                                  "expected target " + commit + ", found " + tag->target_oid));
  }
  QZ_TRY(GitStateProof proof, fresh_proof(folder));
  return GitTagOperationResult{
      .message = "Created tag '" + request.name + "' at " + first_code_points(commit, 10) + ".",
      .tag = std::move(tag),
      .proof = std::move(proof)};
}

// Removes only the local ref; no remote is contacted.
Result<GitTagOperationResult, GitOpError> delete_git_tag(const std::filesystem::path& folder,
                                                         const GitTagEntry& expected_tag,
                                                         const GitStateProof& expected) {
  using namespace tags_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(ensure_state_proof_unchanged(folder, expected));
  QZ_TRY(GitTagEntry current, verify_expected_tag(folder, expected_tag));
  // Passing the old object id makes git delete the ref only while it still holds that object,
  // which covers a change made after the check above. That is why a failure is reported as a stale
  // tag.
  auto deleted = run_git_text(folder, {"update-ref", "-d", "--end-of-options", current.full_ref, current.ref_oid});
  if (!deleted.success) {
    return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                  "The selected tag changed before it could be removed. Refresh tags and try again.",
                                  std::move(deleted.stderr_text)));
  }
  // Looks again after the delete; a tag of that name that is still there, or has come back, is an
  // error.
  QZ_TRY(std::optional<GitTagEntry> remaining, find_tag_by_name(folder, current.name));
  if (remaining) return fail(changed_tag_error());
  QZ_TRY(GitStateProof proof, fresh_proof(folder));
  return GitTagOperationResult{.message = "Deleted local tag '" + current.name + "'.", .proof = std::move(proof)};
}

// Pushes the full ref to the same full ref, so a branch with the tag's name cannot be meant by
// mistake. The refspec has no leading plus, so git refuses to replace a different tag already on
// the remote.
Result<GitTagOperationResult, GitOpError> push_git_tag(const std::filesystem::path& folder,
                                                       const std::string& remote_name,
                                                       const GitTagEntry& expected_tag,
                                                       const RemoteConfigProof& expected) {
  using namespace tags_detail;
  QZ_TRY(auto reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(verify_remote_config_proof(folder, expected));
  // Called only for its error. Git itself would also accept a URL or a path in place of a remote
  // name.
  QZ_TRY_VOID(find_configured_remote(folder, remote_name));
  QZ_TRY(GitTagEntry current, verify_expected_tag(folder, expected_tag));
  // The user's own push: their pre-push hook runs and may refuse it.
  auto pushed =
      run_remote_git(folder, {"push", "--end-of-options", remote_name, current.full_ref + ":" + current.full_ref},
                     nullptr, RepositoryPrograms::kUsersWrite);
  if (!pushed.success) {
    // Git's error text can quote the remote's URL, so credentials in it are masked before the text
    // enters the error.
    return fail(classify_expert_remote_failure(
        "Couldn't push tag '" + current.name + "' to remote '" + remote_name + "'.",
        utils::mask_url_credentials(pushed.stderr_text)));
  }
  auto confirmed = run_remote_git(folder, {"ls-remote", "--tags", "--end-of-options", remote_name, current.full_ref});
  const std::string_view listed = confirmed.stdout_text;
  // Each line of the answer is an object id, a tab and the ref, so "ab12", a tab and
  // "refs/tags/v1" give "ab12". An empty answer gives an empty word, which cannot equal ref_oid
  // because the listing skips refs without an object.
  const std::string_view first_word = listed.substr(0, listed.find_first_of(" \t\r\n"));
  // Compared with ref_oid and not target_oid, because for an annotated tag the remote reports the
  // tag object and not the commit behind it.
  if (!confirmed.success || first_word != current.ref_oid) {
    return fail(build_git_failure(
        GitOpErrorKind::kStalePreview,
        "The tag push completed, but the remote did not report the reviewed tag object. Refresh before retrying.",
        utils::mask_url_credentials(confirmed.stderr_text)));
  }
  QZ_TRY(GitStateProof proof, fresh_proof(folder));
  return GitTagOperationResult{.message = "Pushed tag '" + current.name + "' to '" + remote_name + "'.",
                               .tag = std::move(current),
                               .proof = std::move(proof)};
}

}  // namespace qz::git
