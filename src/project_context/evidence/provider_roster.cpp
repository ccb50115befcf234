/*
 * Builds the list of provider objects for one pass and collects nothing itself. Each call makes
 * new objects and hands them their switches, readers, listing or root through their constructors;
 * evidence is read later, when a provider's collect runs.
 */
#include "project_context/evidence/provider_roster.hpp"

#include "project_context/evidence/agent_provider.hpp"
#include "project_context/evidence/build/build_provider.hpp"
#include "project_context/evidence/documentation_provider.hpp"
#include "project_context/evidence/generic_provider.hpp"
#include "project_context/evidence/git/git_provider.hpp"
#include "project_context/evidence/provider_availability.hpp"
#include "project_context/evidence/recall_provider.hpp"
#include "project_context/evidence/semantic_provider.hpp"
#include "project_context/evidence/syntax_provider.hpp"

namespace qz::project_context {

std::vector<std::shared_ptr<EvidenceProvider>> evidence_provider_roster(const RosterSwitches& switches,
                                                                        std::shared_ptr<const WorkspaceListing> listing,
                                                                        const std::filesystem::path& workspace_root,
                                                                        std::shared_ptr<TextEvidenceCache> text_cache,
                                                                        const CuratedReaders& curated) {
  std::vector<std::shared_ptr<EvidenceProvider>> roster;
  // Both shared pointers are moved from here, so code below this line must not use listing or
  // text_cache. The cache may be null, which is its default.
  roster.push_back(std::make_shared<PreparedGenericProvider>(std::move(listing), std::move(text_cache)));
  roster.push_back(std::make_shared<BuildEvidenceProvider>());
  roster.push_back(std::make_shared<GitEvidenceProvider>());
  // A switch that is off is passed on, not used to leave the provider out, so the list keeps its
  // length and order whatever the switches say.
  roster.push_back(std::make_shared<DocumentationEvidenceProvider>(switches.documentation, curated.documentation));
  roster.push_back(std::make_shared<RecallEvidenceProvider>(switches.recall, curated.recall));
  roster.push_back(std::make_shared<AgentEvidenceProvider>(switches.agent_learning));
  roster.push_back(std::make_shared<SyntaxEvidenceProvider>(workspace_root));
  roster.push_back(std::make_shared<SemanticEvidenceProvider>(workspace_root));
  return roster;
}

}  // namespace qz::project_context
