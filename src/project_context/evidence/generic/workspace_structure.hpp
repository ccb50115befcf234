#pragma once
// The structural pass of the generic scan, from the listing alone: a node
// per listed file and per folder on the way (the workspace root included),
// "contains" edges down the tree, a classification node for test, document,
// policy, CI, configuration and manifest files ("defines", and for
// configuration a "configures" edge to the folder it governs), and up to five
// structure claims: the project summary (which carries every node and edge),
// the conventional entry points, the module layout, where tests live and
// where configuration lives.

#include <string>
#include <string_view>

#include "core/sync/cancellation_token.hpp"
#include "project_context/evidence/generic/generic_scan.hpp"

namespace qz::project_context {

void classify_workspace_structure(const GenericScanContext& context, GenericCollection& collection,
                                  const sync::CancellationToken& cancel);

// "<folder>/", or "<project root>" for the root.
[[nodiscard]] std::string test_directory_label(std::string_view directory);

}  // namespace qz::project_context
