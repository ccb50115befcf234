/*
 * Connects prompt dispatch to the sources of context held by the application state. Enrichment
 * gathers the three contributions, the activation notice is added for a session not yet seen, and
 * composition yields the final text together with a delivery summary. Nothing is recorded at that
 * point: the caller hands the summary back once the agent has taken the prompt, and only then does
 * the session count as activated. The documentation brief can be built beforehand and passed in.
 */
#include "session_flows/prompt/prompt_context.hpp"

#include "agents/app_state.hpp"
#include "core/white_space.hpp"
#include "documentation/documentation_root_cache.hpp"
#include "documentation/tree_scan.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "recall/enricher/indexed_recall_vault.hpp"
#include "recall/llm_client/http_model_client.hpp"
#include "session_flows/prompt/prompt_enrichment.hpp"
#include "settings/settings_store.hpp"

namespace qz::session_flows {
namespace prompt_context_detail {

// Hands out a shared reference that may be empty, so callers test it before use; holding it keeps
// the engine alive across a suspension.
std::shared_ptr<project_context::PromptContextEngine> prompt_context_engine(agents::AppState& state) {
  return state.prompt_context_engine;
}

// The recall vault is the project's `.recall` folder mirrored in the main
// database; its selection model goes through the shared provider client.
void attach_recall(agents::AppState& state, PromptEnrichmentInputs& inputs) {
  inputs.recall_vault = recall::make_indexed_recall_vault(state.database);
  inputs.recall_model = recall::make_recall_model_client();
}

// The documentation source keeps no state of its own (every prompt scans
// the project's tree afresh), so one serves the whole process.
std::shared_ptr<DocumentationContextSource> documentation_source() {
  // Initialised on the first call, once even when several threads arrive together, as the language
  // guarantees for local statics.
  static const auto source = std::make_shared<ProjectDocumentationContext>(documentation::documentation_scan());
  return source;
}


}  // namespace prompt_context_detail

bool has_prompt_context_sources(agents::AppState& /*state*/) {
  // The recall vault lives in the main database, which is always open.
  return true;
}

bool place_activation_notice(std::vector<ContextContribution>& contributions) {
  for (auto& contribution : contributions) {
    if (contribution.kind != ContextContributionKind::kProjectContext ||
        contribution.status != ContributionStatus::kIncluded || is_blank(contribution.text)) {
      continue;
    }
    // The notice becomes part of the block's text, so composition counts its characters against
    // the project-context and combined budgets like any others. It has to be added before
    // composition for that reason.
    contribution.text = std::string(kProjectContextActivationNotice) + "\n\n" + contribution.text;
    return true;
  }
  return false;
}

std::shared_ptr<const settings::AppSettings> load_prompt_context_settings() {
  auto loaded = settings::load_shared_app_settings();
  if (loaded.has_value()) return std::move(*loaded);
  // Reached when the stored settings could not be loaded. The defaults are built once and shared,
  // so repeated failures do not build them again.
  static const auto defaults = std::make_shared<const settings::AppSettings>(settings::default_app_settings());
  return defaults;
}

std::optional<DocumentationBriefOutcome> prebuild_documentation_brief(agents::AppState& state,
                                                                      const settings::AppSettings& settings,
                                                                      const agents::LiveSessionRecord& record,
                                                                      std::string_view prompt,
                                                                      BriefDocuments documents) {
  using namespace prompt_context_detail;
  auto source = documentation_source();
  // The engine pointer comes from a temporary that lives until the end of this condition, so the
  // callee may use it during the call but must not keep it.
  if (!source || !only_documentation_brief_runs(settings, prompt_context_engine(state).get())) return std::nullopt;
  if (documents == BriefDocuments::kMayRead) {
    return build_documentation_brief_contained(source.get(), settings, record.project_path, prompt);
  }
  // The brief reads no document only when the documentation folder does not
  // exist; the look that says so is the brief's own, not repeated by it.
  auto readable = documentation::resolve_documentation_root_for_reading(record.project_path);
  // Both a folder that could not be resolved and one that exists end here without a brief, which
  // leaves the brief to the enrichment.
  if (!readable.has_value() || readable->folder_exists) return std::nullopt;
  // Carries the look just taken into the brief. If no such source is given, the shared one serves
  // instead.
  const auto one_read = source->for_one_brief_of(record.project_path, *readable);
  return build_documentation_brief_contained(one_read ? one_read.get() : source.get(), settings, record.project_path,
                                             prompt);
}

bool prompt_context_has_work(agents::AppState& state, const settings::AppSettings& settings,
                             bool documentation_brief_built) {
  using namespace prompt_context_detail;
  const auto engine = prompt_context_engine(state);
  // The cheap answers come first, and one source with work is enough. A brief already built no
  // longer counts, so documentation alone then gives false.
  if (engine && engine->snapshot_config().enabled) return true;
  if (recall_runs(settings.recall)) return true;
  return settings.documentation_enabled && !documentation_brief_built && documentation_source() != nullptr;
}

boost::asio::awaitable<ContextualPrompt> add_prompt_context(
    agents::AppState& state, std::shared_ptr<const settings::AppSettings> settings, std::string session_id,
    std::optional<agents::LiveSessionRecord> record, std::string prompt,
    std::optional<DocumentationBriefOutcome> documentation_brief) {
  using namespace prompt_context_detail;
  if (!record) co_return ContextualPrompt{std::move(prompt)};

  // A session without a workspace of its own uses the project path in its place. The session id is
  // copied, not moved, because the check for the activation notice needs it after the enrichment.
  project_context::SessionContextIdentity identity{session_id, std::string(agents::agent_id_code(record->agent_id)),
                                                   record->project_path,
                                                   record->workspace_path.value_or(record->project_path),
                                                   record->worktree_path};
  // The prompt is needed again for composition, so it is not moved into the inputs. The settings
  // stay valid across the wait because this coroutine holds its own reference to them.
  PromptEnrichmentInputs inputs = prompt_enrichment_inputs(*settings, std::move(identity), prompt);
  auto engine = prompt_context_engine(state);
  inputs.engine = engine;
  // The vault and its model serve the recall contribution alone.
  if (recall_runs(inputs.recall)) attach_recall(state, inputs);
  inputs.documentation = documentation_source();
  inputs.documentation_brief = std::move(documentation_brief);
  // A contribution without its service is skipped anyway; not asking spares
  // the prompt a trip to the blocking pool.
  if (!inputs.documentation) inputs.documentation_enabled = false;
  PromptEnrichment enrichment = co_await enrich_prompt_for_dispatch(std::move(inputs));

  std::vector<ContextContribution> contributions{std::move(enrichment.project_context), std::move(enrichment.recall),
                                                 std::move(enrichment.documentation)};
  // The order of the conditions matters, as the last one changes the contributions: it runs only
  // with an engine and for a session not seen before. When no block qualifies the result is false,
  // and the next prompt tries again.
  const bool notice_placed =
      engine && !project_context::context_session_seen(*engine, session_id) && place_activation_notice(contributions);
  ComposedPrompt composed =
      compose_prompt_with_packet(prompt, std::move(contributions), contribution_budgets(*settings));
  // If composition dropped the packet, there is no summary, so the notice that went with it is not
  // reported as placed either and the session stays unactivated. The citations come from the
  // parts, which were kept apart from the contributions moved above.
  auto delivery = summarize_packet_delivery(composed, packet_citations(enrichment.packet_parts), notice_placed);
  co_return ContextualPrompt{std::move(composed.text), std::move(delivery)};
}

void record_prompt_delivery(agents::AppState& state, const std::string& session_id,
                            const PacketDeliverySummary& delivery) {
  auto engine = prompt_context_detail::prompt_context_engine(state);
  if (!engine) return;
  (void)settle_packet_delivery(engine.get(), session_id, project_context::PacketDelivery{delivery.citations, delivery.chars},
                               std::nullopt);
  // Remembering the session is what stops the notice from being added to later prompts, so it
  // depends on the notice having been placed, not merely on a delivery.
  if (delivery.activation_notice_placed) project_context::remember_context_session(*engine, session_id);
}

}  // namespace qz::session_flows
