#pragma once
// The provider every project has: it runs no tool and needs only the
// workspace listing. It makes a node for every listed file and folder with
// the folders' "contains" edges (at most 8,000 nodes and 16,000 edges), and
// structure claims: one for the workspace as a whole, one per top-level
// folder (how many files of which kinds it holds) and one per agent
// instruction file, build manifest and CI definition.

#include <memory>

#include "project_context/evidence/provider_harness.hpp"
#include "project_context/workspace_listing.hpp"

namespace qz::project_context {

inline constexpr std::size_t kGenericNodeCap = 8000;
inline constexpr std::size_t kGenericEdgeCap = 16000;

// Works on a listing the caller made (it never lists the workspace itself).
class PreparedGenericProvider final : public EvidenceProvider {
 public:
  explicit PreparedGenericProvider(std::shared_ptr<const WorkspaceListing> listing) : listing_(std::move(listing)) {}
  [[nodiscard]] std::string source_id() const override { return "generic"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kGeneric; }
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  std::shared_ptr<const WorkspaceListing> listing_;
};

// The scan itself.
[[nodiscard]] ProviderOutput collect_generic_evidence(const ProviderContext& request, const WorkspaceListing& listing,
                                                      const sync::CancellationToken& cancel);

}  // namespace qz::project_context
