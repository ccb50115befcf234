#pragma once
// Answers, from the repository alone, what became of a durable merge intent
// whose result was never recorded: the merge already happened (both frozen
// parents are in HEAD), the source was already contained, or it did not
// happen, in which case it is performed again through the guarded merge,
// pinned to the same two parents (a conflict aborted, the destination proven
// restored). What a killed run of that merge left in the checkout is
// cleared first (interrupted_merge_leftovers.hpp), so this may change the
// checkout before it refuses. Anything else is refused. Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

struct MergeIntent {
  std::string source_branch;
  std::string target_branch;
  std::string source_sha;
  std::string target_sha;
};

Result<GitOpResult, GitOpError> recover_merge_intent(const std::filesystem::path& folder, const MergeIntent& intent);

// The message of a merge performed again: names both branches and pins
// both parents.
[[nodiscard]] std::string recovered_merge_message(const MergeIntent& intent);

}  // namespace qz::git
