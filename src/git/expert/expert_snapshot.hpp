#pragma once
// The expert git view's opening picture of a checkout: every local branch,
// remote branch and tag with its commit, the stash list, the branch, HEAD
// and the proof later guarded commands compare against, all of one moment
// (the lists are read between two captures that must agree). Takes no lock.
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/expert/expert_ref_entry.hpp"
#include "git/expert/stash_list.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct GitExpertSnapshot {
  std::uint64_t captured_at = 0;  // Unix milliseconds; 0 before 1970
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> head_sha = std::nullopt;
  GitStateProof proof;
  std::vector<ExpertRefEntry> refs;  // local branches, remote branches, tags; each by ref name bytes
  std::vector<ExpertStashEntry> stashes;
};

// One line of "for-each-ref --format=%(refname)%00%(objectname)%00%(*objectname)":
// the ref name, its object and (annotated tags only) the peeled object.
struct ListedRef {
  std::string full_ref;
  std::string object;
  std::string peeled;
};

// The listing's lines, in order; empty names and objects skipped.
[[nodiscard]] std::vector<ListedRef> parse_ref_listing(std::string_view output);

// The entry of one listed ref, its targetOid left empty; nothing for a
// remote's HEAD pointer ("origin/HEAD") and for refs outside heads,
// remotes and tags.
[[nodiscard]] std::optional<ExpertRefEntry> classify_listed_ref(const ListedRef& ref);

// At most three attempts; stalePreview "The repository kept changing while
// expert Git state was loading. ..." when no two captures around the lists
// agreed. notARepo outside a work tree; unknown "Couldn't list repository
// refs." when for-each-ref fails; capture and stash failures pass through.
Result<GitExpertSnapshot, GitOpError> build_git_expert_snapshot(const std::filesystem::path& folder,
                                                                 const time::Clock& clock = time::system_clock());

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::GitExpertSnapshot> {
  using R = git::GitExpertSnapshot;
  static constexpr std::string_view name = "GitExpertSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("capturedAt", &R::captured_at), field("branch", &R::branch),
                      field("headSha", &R::head_sha), field("proof", &R::proof), field("refs", &R::refs),
                      field("stashes", &R::stashes));
};

}  // namespace qz::json
