#pragma once
// The digest that ties a merge decision to one merge snapshot: the writer's
// source commit, the target commit and the target branch. A merge approval
// carries it as its snapshot, so approving one merge never approves another.

#include <string>
#include <string_view>

namespace qz::orchestration {

// SHA-256, as 64 lower-case hex digits, of the compact JSON array [label,
// source SHA, target SHA, target branch].
[[nodiscard]] std::string compute_merge_approval_binding(std::string_view source_sha, std::string_view target_sha,
                                                         std::string_view target_branch);

}  // namespace qz::orchestration
