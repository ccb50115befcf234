#include "session_flows/prompt/prompt_composition.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/log/log.hpp"
#include "core/utf8.hpp"

namespace qz::session_flows {
namespace {

constexpr std::string_view kCompositionTarget = "quillarbor_lib::commands::session";

std::uint32_t budget_of(const ContributionBudgets& budgets, ContextContributionKind kind) {
  switch (kind) {
    case ContextContributionKind::kProjectContext:
      return budgets.project_context;
    case ContextContributionKind::kDozuvi:
      return budgets.recall;
    case ContextContributionKind::kDocumentation:
      return budgets.documentation;
  }
  return 0;
}

ComposedPrompt compose_contributions(std::string_view prompt, std::vector<ContextContribution> contributions,
                                     const ContributionBudgets& budgets) {
  std::stable_sort(contributions.begin(), contributions.end(), enrichment_block_before);
  ComposedPrompt composed;
  std::uint64_t used = 0;
  for (auto& contribution : contributions) {
    if (contribution.status != ContributionStatus::kIncluded) continue;
    const std::size_t chars = utf8_char_count(contribution.text);
    const std::uint32_t own_budget = budget_of(budgets, contribution.kind);
    if (chars > own_budget) {
      QZ_LOG_WARN(kCompositionTarget, "context contribution from {} exceeded its own budget ({} chars); dropped",
                  context_contribution_kind_text(contribution.kind), own_budget);
      continue;
    }
    if (used + chars > budgets.combined) {
      QZ_LOG_WARN(kCompositionTarget,
                  "context contribution from {} exceeded the combined budget ({} chars); dropped",
                  context_contribution_kind_text(contribution.kind), budgets.combined);
      continue;
    }
    used += chars;
    composed.text.append(contribution.text);
    composed.text.append("\n\n");
    composed.placed.push_back({.kind = contribution.kind,
                               .chars = static_cast<std::uint32_t>(chars),
                               .items = std::move(contribution.items)});
  }
  composed.text.append(prompt);
  return composed;
}

}  // namespace

ContributionBudgets contribution_budgets(const settings::AppSettings& settings) {
  return {.combined = std::clamp<std::uint32_t>(settings.project_context.combined_context_budget_chars, 8000, 50000),
          .project_context = 12000,
          .recall = 12000,
          .documentation =
              std::clamp<std::uint32_t>(settings.documentation_context_budget_chars, 11872, 50000) + 128};
}

ComposedPrompt compose_prompt_with_packet(std::string_view prompt, std::vector<ContextContribution> contributions,
                                          const ContributionBudgets& budgets) {
  try {
    return compose_contributions(prompt, std::move(contributions), budgets);
  } catch (const std::exception&) {
    QZ_LOG_WARN(kCompositionTarget, "project context composition panicked; sending the original prompt");
    return {.text = std::string(prompt), .placed = {}};
  }
}

std::optional<PacketDeliverySummary> summarize_packet_delivery(
    const ComposedPrompt& composed, const std::vector<project_context::PacketCitation>& candidates,
    bool activation_notice_placed) {
  std::unordered_set<std::string> placed_items;
  std::uint32_t chars = 0;
  bool any_packet = false;
  for (const auto& placed : composed.placed) {
    if (placed.kind != ContextContributionKind::kProjectContext) continue;
    any_packet = true;
    chars += placed.chars;
    placed_items.insert(placed.items.begin(), placed.items.end());
  }
  if (!any_packet) return std::nullopt;
  PacketDeliverySummary summary{.citations = {}, .chars = chars, .activation_notice_placed = activation_notice_placed};
  for (const auto& citation : candidates) {
    if (placed_items.contains(citation.id)) summary.citations.push_back(citation);
  }
  return summary;
}

std::vector<project_context::PacketCitation> packet_citations(const std::vector<project_context::PacketPart>& parts) {
  std::vector<project_context::PacketCitation> citations;
  for (const auto& part : parts) citations.insert(citations.end(), part.citations.begin(), part.citations.end());
  return citations;
}

std::optional<std::string> settle_packet_delivery(project_context::PromptContextEngine* engine,
                                                  std::string_view session_id,
                                                  std::optional<project_context::PacketDelivery> delivery,
                                                  std::optional<std::string> packet_text) {
  if (packet_text) return packet_text;
  if (delivery && engine != nullptr) engine->record_packet_delivery(session_id, *delivery);
  return std::nullopt;
}

}  // namespace qz::session_flows
