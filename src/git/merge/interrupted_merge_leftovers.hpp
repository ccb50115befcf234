#pragma once
// What the killed run of a merge intent's own merge left in the checkout,
// cleared before the intent is recovered, so that neither the recovery nor
// the user's next git command trips over it:
//
//   - git's lock files a merge takes (index.lock, ORIG_HEAD.lock and the
//     target branch's ref lock), each removed only when no process has it
//     open (git keeps a lock open while it writes; a held lock refuses the
//     recovery);
//   - the half-written merge, while HEAD is still the intent's target (the
//     recorded pre-merge revision) or is the merge commit of the two frozen
//     parents: every path where the index or the files differ from HEAD is
//     put back to HEAD, but only when its content is HEAD's, the target's or
//     the source's blob (or absent where one of them lacks the path); any
//     other change refuses with the merge's dirtyTree text and the paths,
//     and nothing is restored;
//   - git's merge state (MERGE_HEAD naming the frozen source) of a merge
//     whose commit was made but whose clean-up was cut off, or that never
//     got as far as its commit.
//
// A HEAD that moved on to anything else is left alone. The caller holds the
// repository mutex (the core's own index locks are taken under it, so a
// lock nobody holds open is no one's). Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/merge/merge_intent_recovery.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

Result<void, GitOpError> clear_interrupted_merge_leftovers(const std::filesystem::path& folder,
                                                           const MergeIntent& intent, const std::string& head);

}  // namespace qz::git
