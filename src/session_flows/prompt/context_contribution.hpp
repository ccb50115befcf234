#pragma once
// ContextContribution: what one source (project-context packet, recall
// brief, documentation brief) offers to put in front of a prompt, and how it
// ended: included with its text, skipped, or failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/clock.hpp"

namespace qz::session_flows {

enum class ContextContributionKind : std::uint8_t { kDozuvi = 0, kDocumentation = 1, kProjectContext = 2 };
enum class ContributionStatus : std::uint8_t { kIncluded = 0, kSkipped = 1, kFailed = 2 };

// "Dozuvi", "Documentation", "ProjectContext".
[[nodiscard]] std::string_view context_contribution_kind_text(ContextContributionKind kind);
// The composition order of a kind: ProjectContext 0, Dozuvi 1, Documentation 2.
[[nodiscard]] std::uint32_t context_contribution_order(ContextContributionKind kind);

struct ContextContribution {
  std::string text;                // empty unless included
  std::vector<std::string> items;  // what the contribution cites
  std::string produced_at;         // RFC 3339 UTC
  std::uint32_t order = 0;
  ContextContributionKind kind = ContextContributionKind::kDozuvi;
  ContributionStatus status = ContributionStatus::kSkipped;
};

// The order of enrichment blocks: by `order`, then by kind (project
// context, recall, documentation), then by the kind's text.
[[nodiscard]] bool enrichment_block_before(const ContextContribution& left, const ContextContribution& right);

// Included with `text` and `items` when the text is not blank; otherwise
// skipped with no text and no items.
[[nodiscard]] ContextContribution make_context_contribution(ContextContributionKind kind, std::optional<std::string> text,
                                                            std::vector<std::string> items,
                                                            const time::Clock& clock = time::system_clock());
// A contribution that ended without text: skipped or failed.
[[nodiscard]] ContextContribution empty_context_contribution(ContextContributionKind kind, ContributionStatus status,
                                                             const time::Clock& clock = time::system_clock());

// The recall brief taken back out of the enriched prompt: the text before
// the prompt (without the blank line that separates them). Skipped when the
// enriched text is the prompt, or does not end with it (logged).
[[nodiscard]] ContextContribution extract_recall_block(std::string_view prompt, std::string_view enriched,
                                                       const time::Clock& clock = time::system_clock());

}  // namespace qz::session_flows
