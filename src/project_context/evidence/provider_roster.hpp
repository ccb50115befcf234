#pragma once
// The eight evidence providers of a provider pass, in their fixed order:
// generic, build, git, documentation, recall, agent, syntax, semantic. A
// provider whose switch is off answers its reason.

#include <filesystem>
#include <memory>
#include <vector>

#include "project_context/evidence/curated_sources.hpp"
#include "project_context/evidence/generic/text_evidence.hpp"
#include "project_context/evidence/provider_harness.hpp"
#include "project_context/workspace/workspace_listing.hpp"

namespace qz::project_context {

struct RosterSwitches {
  bool documentation = false;
  bool recall = false;
  bool agent_learning = true;
};

[[nodiscard]] std::vector<std::shared_ptr<EvidenceProvider>> evidence_provider_roster(
    const RosterSwitches& switches, std::shared_ptr<const WorkspaceListing> listing,
    const std::filesystem::path& workspace_root, std::shared_ptr<TextEvidenceCache> text_cache = nullptr,
    const CuratedReaders& curated = {});

}  // namespace qz::project_context
