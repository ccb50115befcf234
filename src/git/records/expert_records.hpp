/*
 * Pairs each plain struct with a traits specialisation that gives its JSON keys, so a record can
 * travel to the interface and back without code of its own. The small records (ref, commit, file)
 * are nested in the previews, and a GitStateProof is embedded wherever the repository's state
 * matters. Defaulted equality covers every member, nested records and lists included, so one
 * changed value anywhere makes two records differ. A new member therefore joins the comparison at
 * once, but reaches JSON only when it is also added to the matching `fields` tuple.
 */
#pragma once
// The records the expert git commands hand the interface and take back
// unchanged: what the user reviewed (a ref chosen, a rebase or
// cherry-pick/revert preview, a sequencer state, the remote configuration,
// a prepared force push, a tag) is derived again by the executing command
// and compared with what it was given. Plain values: written as objects
// with every key (absent texts as null), read from an object or from an
// array in key order, compared field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "git/changes/git_state_proof.hpp"

namespace qz::git {

// The enumerators reach JSON through the name tables further down, so renumbering them does not
// alter the text, while a new one needs its own row there.
enum class ExpertRefKind : std::uint8_t { kLocalBranch, kRemoteBranch, kTag, kCommit };
enum class GitSequencerKind : std::uint8_t { kCherryPick, kRevert, kRebase };
// A narrower set than GitSequencerKind: a rebase has its own preview record and cannot be
// expressed here.
enum class CommitHistoryOperation : std::uint8_t { kCherryPick, kRevert };
enum class GitTagKind : std::uint8_t { kLightweight, kAnnotated };

// Keeping the id beside the name exposes a ref that has moved: the same branch name with another
// `oid` compares unequal.
struct ExpertRefTarget {
  ExpertRefKind kind = ExpertRefKind::kLocalBranch;
  std::string name;  // the commit id itself for a commit
  std::string oid;   // what the ref resolved to when it was chosen
  friend bool operator==(const ExpertRefTarget&, const ExpertRefTarget&) = default;
};

struct ExpertCommitSummary {
  std::string oid;
  std::string short_oid;
  std::string subject;
  std::string author;
  std::string timestamp;  // strict ISO-8601, as git prints it
  // Empty for a root commit, two or more for a merge. The list is compared in order, so the same
  // parents swapped count as a difference.
  std::vector<std::string> parent_oids;
  friend bool operator==(const ExpertCommitSummary&, const ExpertCommitSummary&) = default;
};

struct ExpertFileSummary {
  // Text rather than an enum because of the score: a rename can read "R100" and a plain
  // modification "M".
  std::string status;  // git's status column, with a rename's or copy's score
  std::string path;
  // The path before a rename or copy; absent and empty are different values in the comparison.
  std::optional<std::string> original_path = std::nullopt;
  friend bool operator==(const ExpertFileSummary&, const ExpertFileSummary&) = default;
};

// Ties the commits and files shown to the branch, head and merge base they were worked out from,
// so a moved branch shows up even where the lists happen to match.
struct GitRebasePreview {
  ExpertRefTarget onto;
  std::string branch;
  std::string head_sha;
  std::string merge_base_oid;
  std::vector<ExpertCommitSummary> commits;  // oldest first
  // Tells a shortened list from a complete one. It takes part in equality, so two previews with
  // the same visible commits differ if only one was cut.
  bool commits_truncated = false;
  std::vector<ExpertFileSummary> files;
  bool files_truncated = false;
  bool protected_branch = false;
  // The defaulted comparison relies on GitStateProof having its own operator==; without it, the
  // operator here would be deleted.
  GitStateProof expected_proof;
  friend bool operator==(const GitRebasePreview&, const GitRebasePreview&) = default;
};

// One record serves both operations, so `operation` must be compared too: picking and reverting
// the same commit are different requests.
struct CommitHistoryPreview {
  CommitHistoryOperation operation = CommitHistoryOperation::kCherryPick;
  ExpertCommitSummary commit;
  std::vector<ExpertFileSummary> files;
  bool files_truncated = false;
  bool merge_commit = false;
  std::string branch;
  std::string expected_head_sha;
  GitStateProof expected_proof;
  friend bool operator==(const CommitHistoryPreview&, const CommitHistoryPreview&) = default;
};

// Identifies one particular stopped operation, not merely its kind: two rebases with different
// targets or metadata hashes are unequal.
struct GitSequencerProof {
  GitSequencerKind kind = GitSequencerKind::kCherryPick;
  GitStateProof state;
  // The three optional texts stay absent where there is no value to give, and an absent text never
  // equals a present one, not even an empty one.
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> original_head_sha = std::nullopt;
  std::optional<std::string> target_oid = std::nullopt;
  std::string metadata_sha256;
  friend bool operator==(const GitSequencerProof&, const GitSequencerProof&) = default;
};

// In git the ref of an annotated tag names a tag object, which in turn names the target, while a
// lightweight tag's ref names the target directly. That is why the two ids are held separately.
struct GitTagEntry {
  std::string name;
  std::string full_ref;
  std::string ref_oid;
  std::string target_oid;
  GitTagKind kind = GitTagKind::kLightweight;
  // Message, tagger and timestamp are stored in an annotated tag's object; a lightweight tag has
  // no such object.
  std::optional<std::string> message = std::nullopt;
  std::optional<std::string> tagger = std::nullopt;
  std::optional<std::string> timestamp = std::nullopt;
  friend bool operator==(const GitTagEntry&, const GitTagEntry&) = default;
};

// The config hash stands beside the repository state so that an edited configuration is noticed
// even when that state is the same.
struct RemoteConfigProof {
  GitStateProof state;
  std::string config_sha256;
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> upstream = std::nullopt;
  friend bool operator==(const RemoteConfigProof&, const RemoteConfigProof&) = default;
};

// The one force-push proof; the repository proof sits under "state" like
// in every other record here.
struct ForcePushProof {
  // Part of equality like the rest, so two proofs prepared at different moments differ even if
  // everything else agrees.
  std::int64_t prepared_at = 0;  // milliseconds since the Unix epoch
  GitStateProof state;
  std::string config_sha256;
  std::string remote_name;
  std::string branch;
  std::string local_sha;
  std::string remote_ref;
  // A force push with a lease goes through only while the remote ref still has the expected value,
  // so this id has to be the one the user reviewed.
  std::string remote_sha;  // what the lease expects
  bool protected_branch = false;
  // With remote "origin" and branch "main" this is "FORCE PUSH origin/main".
  std::string required_confirmation;  // "FORCE PUSH <remote>/<branch>"
  friend bool operator==(const ForcePushProof&, const ForcePushProof&) = default;
};

}  // namespace qz::git

namespace qz::json {

// Specialisations have to be declared before anything instantiates them for their type, so the
// enums come ahead of the records that contain them.
template <>
struct EnumTraits<git::ExpertRefKind> {
  using E = git::ExpertRefKind;
  // Each row names its enumerator, so the order of rows carries no meaning. The strings are the
  // external format, and changing one breaks whoever sends or reads the old text.
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kLocalBranch, "localBranch"}, {E::kRemoteBranch, "remoteBranch"}, {E::kTag, "tag"}, {E::kCommit, "commit"}});
};

template <>
struct EnumTraits<git::GitSequencerKind> {
  using E = git::GitSequencerKind;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kCherryPick, "cherryPick"}, {E::kRevert, "revert"}, {E::kRebase, "rebase"}});
};

template <>
struct EnumTraits<git::CommitHistoryOperation> {
  using E = git::CommitHistoryOperation;
  // Uses the same two texts as GitSequencerKind, though the types stay separate; a change to one
  // table does not carry over to the other.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kCherryPick, "cherryPick"}, {E::kRevert, "revert"}});
};

template <>
struct EnumTraits<git::GitTagKind> {
  using E = git::GitTagKind;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kLightweight, "lightweight"}, {E::kAnnotated, "annotated"}});
};

template <>
struct RecordTraits<git::ExpertRefTarget> {
  using R = git::ExpertRefTarget;
  static constexpr std::string_view name = "ExpertRefTarget";
  // The order of this tuple is the key order, and so also the meaning of the array form: kind,
  // name, oid. Swapping name and oid would still compile, as both are strings, but would read
  // arrays wrongly.
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind), field("name", &R::name), field("oid", &R::oid));
};

template <>
struct RecordTraits<git::ExpertCommitSummary> {
  using R = git::ExpertCommitSummary;
  static constexpr std::string_view name = "ExpertCommitSummary";
  // Four neighbouring entries are plain strings, so a key bound to the wrong member would not be
  // caught by the compiler.
  static constexpr auto fields = std::make_tuple(field("oid", &R::oid), field("shortOid", &R::short_oid),
                                                 field("subject", &R::subject), field("author", &R::author),
                                                 field("timestamp", &R::timestamp), field("parentOids", &R::parent_oids));
};

template <>
struct RecordTraits<git::ExpertFileSummary> {
  using R = git::ExpertFileSummary;
  static constexpr std::string_view name = "ExpertFileSummary";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("path", &R::path), field("originalPath", &R::original_path));
};

template <>
struct RecordTraits<git::GitRebasePreview> {
  using R = git::GitRebasePreview;
  static constexpr std::string_view name = "GitRebasePreview";
  // Nested records and lists are bound like plain texts; their own keys come from the
  // specialisations for their element types.
  static constexpr auto fields = std::make_tuple(
      field("onto", &R::onto), field("branch", &R::branch), field("headSha", &R::head_sha),
      field("mergeBaseOid", &R::merge_base_oid), field("commits", &R::commits),
      field("commitsTruncated", &R::commits_truncated), field("files", &R::files),
      field("filesTruncated", &R::files_truncated), field("protectedBranch", &R::protected_branch),
      field("expectedProof", &R::expected_proof));
};

template <>
struct RecordTraits<git::CommitHistoryPreview> {
  using R = git::CommitHistoryPreview;
  static constexpr std::string_view name = "CommitHistoryPreview";
  // The head id and the proof have separate keys, "expectedHeadSha" and "expectedProof", and both
  // take part in the comparison after a round trip.
  static constexpr auto fields = std::make_tuple(
      field("operation", &R::operation), field("commit", &R::commit), field("files", &R::files),
      field("filesTruncated", &R::files_truncated), field("mergeCommit", &R::merge_commit), field("branch", &R::branch),
      field("expectedHeadSha", &R::expected_head_sha), field("expectedProof", &R::expected_proof));
};

template <>
struct RecordTraits<git::GitSequencerProof> {
  using R = git::GitSequencerProof;
  static constexpr std::string_view name = "GitSequencerProof";
  // The state sits under "state" here, not "expectedProof" as in the two previews.
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind), field("state", &R::state),
                                                 field("branch", &R::branch),
                                                 field("originalHeadSha", &R::original_head_sha),
                                                 field("targetOid", &R::target_oid),
                                                 field("metadataSha256", &R::metadata_sha256));
};

template <>
struct RecordTraits<git::GitTagEntry> {
  using R = git::GitTagEntry;
  static constexpr std::string_view name = "GitTagEntry";
  // "refOid" and "targetOid" are both strings and easily swapped; the ref's own id comes first.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("fullRef", &R::full_ref), field("refOid", &R::ref_oid),
      field("targetOid", &R::target_oid), field("kind", &R::kind), field("message", &R::message),
      field("tagger", &R::tagger), field("timestamp", &R::timestamp));
};

template <>
struct RecordTraits<git::RemoteConfigProof> {
  using R = git::RemoteConfigProof;
  static constexpr std::string_view name = "RemoteConfigProof";
  static constexpr auto fields = std::make_tuple(field("state", &R::state), field("configSha256", &R::config_sha256),
                                                 field("branch", &R::branch), field("upstream", &R::upstream));
};

template <>
struct RecordTraits<git::ForcePushProof> {
  using R = git::ForcePushProof;
  static constexpr std::string_view name = "ForcePushProof";
  // Every member is bound, which the round trip needs: one left out would fall back to its default
  // on reading and make the proof unequal to the one prepared.
  static constexpr auto fields = std::make_tuple(
      field("preparedAt", &R::prepared_at), field("state", &R::state), field("configSha256", &R::config_sha256),
      field("remoteName", &R::remote_name), field("branch", &R::branch), field("localSha", &R::local_sha),
      field("remoteRef", &R::remote_ref), field("remoteSha", &R::remote_sha),
      field("protectedBranch", &R::protected_branch), field("requiredConfirmation", &R::required_confirmation));
};

}  // namespace qz::json
