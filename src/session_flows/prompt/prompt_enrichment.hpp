#pragma once
// The enrichment of a prompt before send_message hands it to the agent:
// three contributions produced at the same time (the project-context
// packet, the recall brief, the documentation brief). Nothing here fails or
// refuses a prompt: each contribution ends included, skipped or failed, and
// the caller composes the included ones with the prompt
// (compose_prompt_with_packet, prompt_composition.hpp).
//
//   auto inputs = prompt_enrichment_inputs(settings, identity, prompt);
//   inputs.engine = ...; inputs.recall_vault = ...;   // the services this process has
//   PromptEnrichment enrichment = co_await enrich_prompt_for_dispatch(std::move(inputs));

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime/join_error.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "recall/enricher/recall_model_client.hpp"
#include "recall/enricher/recall_vault.hpp"
#include "session_flows/prompt/context_contribution.hpp"
#include "session_flows/prompt/documentation_brief.hpp"
#include "settings/app_settings.hpp"

namespace qz::session_flows {

// The documentation brief as its blocking job ended: the brief or nothing,
// or why the job did not complete.
using DocumentationBriefOutcome = Result<std::optional<std::string>, rt::JoinError>;

// What the dispatch captures when it starts. A service left empty (nullptr)
// means this process has none: its contribution is skipped.
struct PromptEnrichmentInputs {
  std::string prompt;
  project_context::SessionContextIdentity identity;
  // Project context.
  std::shared_ptr<project_context::PromptContextEngine> engine;
  // Recall: the settings section, the provider keys and prices (copied only
  // when recall runs), the vault and the selection model.
  settings::RecallConfig recall;
  std::map<std::string, std::string> api_keys;
  std::map<std::string, settings::ModelPricing> model_pricing;
  std::shared_ptr<recall::RecallVault> recall_vault;
  std::shared_ptr<recall::RecallModelClient> recall_model;
  // Documentation.
  bool documentation_enabled = false;
  bool documentation_context_enabled = false;
  std::uint32_t documentation_context_budget_chars = 0;
  std::shared_ptr<DocumentationContextSource> documentation;
  // The brief when the caller already built it on a blocking trip of its
  // own (build_documentation_brief_contained); the contribution then makes
  // none.
  std::optional<DocumentationBriefOutcome> documentation_brief = {};
};

// Whether the recall contribution runs under `config` (on, in a mode other
// than off).
[[nodiscard]] bool recall_runs(const settings::RecallConfig& config);

// Whether the documentation brief is the only contribution with work to wait
// for under `settings` and `engine` (null: none): recall off, and no engine or
// one with project context off. Its blocking job can then share a trip the
// caller makes anyway, as nothing runs beside it.
[[nodiscard]] bool only_documentation_brief_runs(const settings::AppSettings& settings,
                                                 project_context::PromptContextEngine* engine);

// The documentation brief of `settings`, with an exception escaping it
// reported and returned as the panic of a blocking job. Blocking.
[[nodiscard]] DocumentationBriefOutcome build_documentation_brief_contained(DocumentationContextSource* source,
                                                                            const settings::AppSettings& settings,
                                                                            std::string_view project_path,
                                                                            std::string_view prompt);

// The settings part of the inputs, from a settings snapshot.
[[nodiscard]] PromptEnrichmentInputs prompt_enrichment_inputs(const settings::AppSettings& settings,
                                                              project_context::SessionContextIdentity identity,
                                                              std::string prompt);

struct PromptEnrichment {
  ContextContribution project_context;
  std::vector<project_context::PacketPart> packet_parts;  // empty unless a packet was compiled
  ContextContribution recall;
  ContextContribution documentation;
};

// Completes when all three contributions have; never fails. Runs on the
// caller's executor; the packet compilation and the documentation brief run
// on the blocking pool, the recall model calls on the caller's executor.
boost::asio::awaitable<PromptEnrichment> enrich_prompt_for_dispatch(PromptEnrichmentInputs inputs);

}  // namespace qz::session_flows
