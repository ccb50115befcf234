#pragma once
// The provider every project has: it runs no tool and needs only the
// workspace listing and the text of a bounded set of files. Its structural
// pass, then its derivations (test pairs, path references, declared
// commands, policies, unrecognised types, interpreters); the output stays
// within 8,000 nodes and 16,000 edges, and a cut, a spent budget or a listing
// that hit its bound make it "partial".
//
// The text evidence cache is the manager's, kept from one run to the next:
// each run first drops the records of files no longer listed or changed.

#include <memory>

#include "project_context/evidence/generic/text_evidence.hpp"
#include "project_context/evidence/provider_harness.hpp"
#include "project_context/workspace/workspace_listing.hpp"

namespace qz::project_context {

// Works on a listing the caller made (it never lists the workspace itself).
class PreparedGenericProvider final : public EvidenceProvider {
 public:
  PreparedGenericProvider(std::shared_ptr<const WorkspaceListing> listing, std::shared_ptr<TextEvidenceCache> cache)
      : listing_(std::move(listing)), cache_(std::move(cache)) {}
  [[nodiscard]] std::string source_id() const override { return "generic"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kGeneric; }
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  std::shared_ptr<const WorkspaceListing> listing_;
  std::shared_ptr<TextEvidenceCache> cache_;
};

// The scan itself; a fresh cache for the run when `cache` is null.
[[nodiscard]] ProviderOutput collect_generic_evidence(const ProviderContext& request, const WorkspaceListing& listing,
                                                      TextEvidenceCache* cache, const sync::CancellationToken& cancel);

}  // namespace qz::project_context
