#pragma once
// The git evidence provider: what git says about the repository holding the
// workspace (branch, head, default branch and merge base), its working tree
// (an operation in progress, uncommitted paths, renames) and its recent
// history. It runs no command that writes to the repository; every query is
// contained and time-limited (5 s, 20 s for the log), and a query that does
// not answer only leaves its fact out.

#include <memory>

#include "project_context/evidence/git/git_queries.hpp"
#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::size_t kGitItemLimit = 128;
inline constexpr std::size_t kWorkingTreeRenameLimit = 16;
inline constexpr std::size_t kWorkingTreeNodeLimit = 32;

// The blocking body.
[[nodiscard]] ProviderOutput gather_git_evidence(const ProviderContext& request, const sync::CancellationToken& cancel,
                                                 const GitQueryOptions& options = {});

class GitEvidenceProvider final : public EvidenceProvider {
 public:
  explicit GitEvidenceProvider(GitQueryOptions options = {}) : options_(std::move(options)) {}
  [[nodiscard]] std::string source_id() const override { return "git"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kGeneric; }
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  GitQueryOptions options_;
};

}  // namespace qz::project_context
