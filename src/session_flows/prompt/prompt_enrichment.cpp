#include "session_flows/prompt/prompt_enrichment.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "recall/enricher/recall_enrichment.hpp"
#include "session_flows/prompt/project_context_contribution.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"


namespace qz::session_flows {
namespace {

constexpr std::string_view kEnrichmentTarget = "quillarbor_lib::commands::session";

boost::asio::awaitable<ContextContribution> build_recall_contribution(PromptEnrichmentInputs inputs) {
  const settings::RecallConfig& config = inputs.recall;
  if (!config.enabled || config.mode == settings::RecallMode::kOff) {
    co_return empty_context_contribution(ContextContributionKind::kDozuvi, ContributionStatus::kSkipped);
  }
  recall::RecallModelAccess access{.client = inputs.recall_model,
                                   .provider = config.enricher_provider,
                                   .api_key = recall::recall_provider_api_key(inputs.api_keys, config.enricher_provider),
                                   .pricing = inputs.model_pricing};
  std::string project_path = inputs.identity.project_path;
  std::string prompt = inputs.prompt;
  std::string session_id = inputs.identity.session_id;
  std::shared_ptr<recall::RecallVault> vault = inputs.recall_vault;
  settings::RecallConfig recall_config = config;
  const std::string enriched =
      co_await recall::enrich_prompt_with_recall(std::move(vault), std::move(recall_config), std::move(access),
                                                 std::move(project_path), std::move(prompt), std::move(session_id));
  co_return extract_recall_block(inputs.prompt, enriched);
}

boost::asio::awaitable<ContextContribution> build_documentation_contribution(PromptEnrichmentInputs inputs) {
  constexpr auto kKind = ContextContributionKind::kDocumentation;
  if (!inputs.documentation_enabled) co_return empty_context_contribution(kKind, ContributionStatus::kSkipped);
  auto job = [source = inputs.documentation, project = inputs.identity.project_path, query = inputs.prompt,
              ranked = inputs.documentation_context_enabled, budget = inputs.documentation_context_budget_chars] {
    return build_documentation_brief(source.get(), project, query, true, ranked, budget);
  };
  auto brief = co_await rt::run_blocking(std::move(job));
  if (!brief) {
    QZ_LOG_WARN(kEnrichmentTarget, "[documentation-context] brief task did not complete: {}",
                brief.error().display());
    co_return empty_context_contribution(kKind, ContributionStatus::kFailed);
  }
  co_return make_context_contribution(kKind, std::move(*brief), {});
}

// A contribution whose task itself died ends as failed.
ContextContribution contribution_or_failed(Result<ContextContribution, rt::JoinError> joined,
                                           ContextContributionKind kind) {
  if (joined) return std::move(*joined);
  return empty_context_contribution(kind, ContributionStatus::kFailed);
}

}  // namespace

PromptEnrichmentInputs prompt_enrichment_inputs(const settings::AppSettings& settings,
                                                project_context::SessionContextIdentity identity,
                                                std::string prompt) {
  PromptEnrichmentInputs inputs;
  inputs.prompt = std::move(prompt);
  inputs.identity = std::move(identity);
  inputs.recall = settings.recall;
  inputs.api_keys = settings.api_keys;
  inputs.model_pricing = settings.model_pricing;
  inputs.documentation_enabled = settings.documentation_enabled;
  inputs.documentation_context_enabled = settings.documentation_context_enabled;
  inputs.documentation_context_budget_chars = settings.documentation_context_budget_chars;
  return inputs;
}

boost::asio::awaitable<PromptEnrichment> enrich_prompt_for_dispatch(PromptEnrichmentInputs inputs) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The three run side by side, each on its own strand; the joins below
  // only collect them.
  auto packet = build_project_context_contribution(inputs.engine, inputs.identity, inputs.prompt);
  auto packet_task = rt::spawn(executor, std::move(packet));
  auto recall = build_recall_contribution(inputs);
  auto recall_task = rt::spawn(executor, std::move(recall));
  auto documentation = build_documentation_contribution(inputs);
  auto documentation_task = rt::spawn(executor, std::move(documentation));

  PromptEnrichment enrichment;
  auto packet_joined = co_await packet_task.join();
  if (packet_joined) {
    enrichment.project_context = std::move(packet_joined->contribution);
    enrichment.packet_parts = std::move(packet_joined->parts);
  } else {
    enrichment.project_context =
        empty_context_contribution(ContextContributionKind::kProjectContext, ContributionStatus::kFailed);
  }
  auto recall_joined = co_await recall_task.join();
  enrichment.recall = contribution_or_failed(std::move(recall_joined), ContextContributionKind::kDozuvi);
  auto documentation_joined = co_await documentation_task.join();
  enrichment.documentation =
      contribution_or_failed(std::move(documentation_joined), ContextContributionKind::kDocumentation);
  co_return enrichment;
}

}  // namespace qz::session_flows

#pragma GCC diagnostic pop
