#pragma once
// The domain labels that open the orchestration's stored digests. Keys
// already in a database can be reproduced only with the same label, so each
// one is frozen once chosen: a new scheme gets a new label, never an edit.

#include <string_view>

namespace qz::orchestration {

// Opens the merge operation key (33 bytes).
inline constexpr std::string_view kMergeOperationKeyLabel = "quillarbor-orchestration-merge-v1";
static_assert(kMergeOperationKeyLabel.size() == 33);

// Opens the binding of an agent step's completion to its attempt (44 bytes).
inline constexpr std::string_view kAgentCompletionBindingLabel = "quillarbor-orchestration-agent-completion-v1";
static_assert(kAgentCompletionBindingLabel.size() == 44);

// Opens the binding of a merge approval to its merge snapshot (42 bytes).
inline constexpr std::string_view kMergeApprovalBindingLabel = "quillarbor-orchestration-merge-approval-v1";
static_assert(kMergeApprovalBindingLabel.size() == 42);

// Opens the digest of an approval request (44 bytes).
inline constexpr std::string_view kApprovalRequestDigestLabel = "quillarbor-orchestration-approval-binding-v1";
static_assert(kApprovalRequestDigestLabel.size() == 44);

}  // namespace qz::orchestration
