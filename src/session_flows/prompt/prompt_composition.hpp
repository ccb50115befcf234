#pragma once
// Putting the included contributions in front of the prompt, and what the
// dispatch records afterwards about the project-context packet. Budgets are
// counted in characters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/engine/prompt_context_engine.hpp"
#include "session_flows/prompt/context_contribution.hpp"
#include "settings/app_settings.hpp"

namespace qz::session_flows {

struct ContributionBudgets {
  std::uint32_t combined = 24000;
  std::uint32_t project_context = 12000;
  std::uint32_t recall = 12000;
  std::uint32_t documentation = 12128;
};

// Per kind: 12000, 12000 and documentationContextBudgetChars within
// 11872..50000 plus 128; combined: combinedContextBudgetChars within
// 8000..50000.
[[nodiscard]] ContributionBudgets contribution_budgets(const settings::AppSettings& settings);

struct PlacedContribution {
  ContextContributionKind kind = ContextContributionKind::kDozuvi;
  std::uint32_t chars = 0;
  std::vector<std::string> items;
};

struct ComposedPrompt {
  std::string text;
  std::vector<PlacedContribution> placed;  // in the order placed
};

// The included contributions in composition order (packet, recall brief,
// documentation), each followed by a blank line, then the prompt. Each is
// cleaned first: trimmed, and its bullet lines whose words repeat an earlier
// bullet's removed. A contribution is skipped when every item it cites came
// with an earlier one, when its cleaned text repeats an earlier one's, when
// it is longer than its kind's budget ("context contribution from {kind}
// exceeded its own budget ({n} chars); dropped", n its length), or, without
// a word, when it would take the blocks past the combined budget. Never
// fails: an internal fault sends the prompt unchanged.
[[nodiscard]] ComposedPrompt compose_prompt_with_packet(std::string_view prompt,
                                                        std::vector<ContextContribution> contributions,
                                                        const ContributionBudgets& budgets);

struct PacketDeliverySummary {
  std::vector<project_context::PacketCitation> citations;  // the offered ones the prompt carries
  std::uint32_t chars = 0;                                 // of the placed project-context blocks
  bool activation_notice_placed = false;
};

// Nothing when no project-context block was placed; otherwise the offered
// citations whose id is among the placed blocks' items, in offered order.
[[nodiscard]] std::optional<PacketDeliverySummary> summarize_packet_delivery(
    const ComposedPrompt& composed, const std::vector<project_context::PacketCitation>& candidates,
    bool activation_notice_placed);

// The citations of a compiled packet's parts, in part order.
[[nodiscard]] std::vector<project_context::PacketCitation> packet_citations(
    const std::vector<project_context::PacketPart>& parts);

// With packet text: the text back, nothing recorded. With only a delivery:
// the delivery recorded with the engine, no text. Neither: no text.
std::optional<std::string> settle_packet_delivery(project_context::PromptContextEngine* engine,
                                                  std::string_view session_id,
                                                  std::optional<project_context::PacketDelivery> delivery,
                                                  std::optional<std::string> packet_text);

}  // namespace qz::session_flows
