/*
 * Builds a view of a repository's refs and stashes by reading both lists between two state
 * captures and dropping them when the captures differ. The refs come from one for-each-ref run,
 * whose text passes through parse_ref_listing and then classify_listed_ref; read_ref_entries adds
 * the target object last. Since no lock is held, the comparison of the captures is what ties the
 * lists to the returned branch and proof.
 */
#include "git/expert/expert_snapshot.hpp"

#include <algorithm>

#include "git/expert/expert_guards.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace expert_snapshot_detail {

// The failure detail at the end of build_git_expert_snapshot spells this number out as "three", so
// the two must change together.
constexpr int kSnapshotAttempts = 3;

struct RefNamespace {
  std::string_view prefix;
  ExpertRefKind kind;
};

// Each prefix keeps its closing slash, because classify_listed_ref cuts off exactly this many
// characters to get the short name: "refs/heads/fix/a" becomes "fix/a".
constexpr RefNamespace kRefNamespaces[] = {
    {"refs/heads/", ExpertRefKind::kLocalBranch},
    {"refs/remotes/", ExpertRefKind::kRemoteBranch},
    {"refs/tags/", ExpertRefKind::kTag},
};

Result<std::vector<ExpertRefEntry>, GitOpError> read_ref_entries(const std::filesystem::path& folder) {
  // %00 prints a NUL byte, which a ref name cannot contain, so the fields split without quoting.
  // Sorting by the full name also groups the result: heads, then remotes, then tags.
  auto listed = run_git_text(folder, {"for-each-ref", "--sort=refname",
                                      "--format=%(refname)%00%(objectname)%00%(*objectname)", "refs/heads",
                                      "refs/remotes", "refs/tags"});
  if (!listed.success) return fail(unknown_git_failure("Couldn't list repository refs.", std::move(listed.stderr_text)));
  std::vector<ExpertRefEntry> entries;
  for (const ListedRef& ref : parse_ref_listing(listed.stdout_text)) {
    auto entry = classify_listed_ref(ref);
    if (!entry) continue;
    // A ref that is not an annotated tag names its object directly: a commit
    // resolves to itself, and a tree or blob names no commit, so the object
    // stands either way (no "rev-parse <ref>^{commit}" run per ref needed).
    entry->target_oid = ref.peeled.empty() ? ref.object : ref.peeled;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::uint64_t unix_millis_not_before_epoch(const time::Clock& clock) {
  // The clamp has to come before the cast, since a negative count such as -1 would wrap to a huge
  // unsigned value.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(time::unix_millis(clock), 0));
}

}  // namespace expert_snapshot_detail

std::vector<ListedRef> parse_ref_listing(std::string_view output) {
  std::vector<ListedRef> refs;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and keep the loop
    // running forever.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view fields[3];
    for (std::string_view& field : fields) {
      // Once the line is used up, the remaining fields come out empty, so a line without a peeled
      // object still parses.
      const auto nul = line.find('\0');
      field = line.substr(0, nul);
      line.remove_prefix(nul == std::string_view::npos ? line.size() : nul + 1);
    }
    if (fields[0].empty() || fields[1].empty()) continue;
    refs.push_back(ListedRef{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])});
  }
  return refs;
}

std::optional<ExpertRefEntry> classify_listed_ref(const ListedRef& ref) {
  for (const auto& space : expert_snapshot_detail::kRefNamespaces) {
    if (!ref.full_ref.starts_with(space.prefix)) continue;
    std::string name = ref.full_ref.substr(space.prefix.size());
    // Only the remote namespace is filtered, so a local branch named "x/HEAD" is kept.
    if (space.kind == ExpertRefKind::kRemoteBranch && name.ends_with("/HEAD")) return std::nullopt;
    return ExpertRefEntry{.kind = space.kind, .name = std::move(name), .full_ref = ref.full_ref, .ref_oid = ref.object, .target_oid = {}};
  }
  return std::nullopt;
}

Result<GitExpertSnapshot, GitOpError> build_git_expert_snapshot(const std::filesystem::path& folder,
                                                                 const time::Clock& clock) {
  using namespace expert_snapshot_detail;
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    QZ_TRY(GitChanges before, require_git_repository(folder));
    QZ_TRY(std::vector<ExpertRefEntry> refs, read_ref_entries(folder));
    QZ_TRY(std::vector<ExpertStashEntry> stashes, list_stash_entries(folder));
    QZ_TRY(GitChanges after, require_git_repository(folder));
    // A mismatch discards both lists and starts the next attempt at once, while a failed read ends
    // the method without a retry.
    if (before.proof != after.proof || before.branch != after.branch) continue;
    return GitExpertSnapshot{.captured_at = unix_millis_not_before_epoch(clock),
                             .branch = std::move(after.branch),
                             .head_sha = std::move(after.head_sha),
                             .proof = std::move(after.proof),
                             .refs = std::move(refs),
                             .stashes = std::move(stashes)};
  }
  return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                "The repository kept changing while expert Git state was loading. Wait for the "
                                "current writer, then refresh.",
                                "repository proof changed during three snapshot attempts"));
}

}  // namespace qz::git
