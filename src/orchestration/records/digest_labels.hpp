#pragma once
// The domain labels that open the orchestration's stored digests. Keys
// already in a database can be reproduced only with the same label, so each
// one is frozen once chosen: a new scheme gets a new label, never an edit.

#include <string_view>

namespace qz::orchestration {

// Opens the merge operation key (33 bytes).
inline constexpr std::string_view kMergeOperationKeyLabel = "quillarbor-orchestration-merge-v1";
static_assert(kMergeOperationKeyLabel.size() == 33);

}  // namespace qz::orchestration
