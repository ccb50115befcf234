/*
 * Turns a prompt into the text that goes to the agent, in three stages: a blocking job gathers
 * candidate notes, a model awaited on the coroutine selects among them, and a second blocking job
 * renders the brief and writes the log row. An empty optional from the first stage means a quiet
 * stop that needs no further log line, while an error is logged by the coroutine; both end in the
 * untouched prompt. The gathered state moves from the first job through the coroutine into the
 * last one, so the jobs share nothing but the vault object.
 */
#include "recall/enricher/recall_enrichment.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "recall/enricher/note_selection.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kEnrichTarget = "quillarbor_lib::recall::enricher";

// What the vault gave before the selection, or nothing when the prompt
// goes out unchanged (already logged).
struct GatheredVault {
  std::filesystem::path vault_path;
  RecallGathered gathered;
};
using GatherStep = Result<std::optional<GatheredVault>, std::string>;

// The order is fixed: the folder must exist before its row is opened, and the row's id is what the
// tag and gather calls need. A folder or row failure is logged here and returned as an empty
// optional; a gather failure is returned as an error for the caller to log, so neither is logged
// twice.
GatherStep gather_from_vault(RecallVault& vault, const std::string& project_path, const std::string& prompt,
                             const std::string& session_id) {
  GatheredVault out{.vault_path = std::filesystem::path(project_path) / ".recall", .gathered = {}};
  if (auto made = vault.ensure_folder(out.vault_path); !made) {
    QZ_LOG_WARN(kEnrichTarget, "[recall.enrich] vault open failed: {}; sending un-enriched", made.error());
    return std::nullopt;
  }
  auto vault_id = vault.open_vault_row(project_path, out.vault_path);
  if (!vault_id) {
    QZ_LOG_WARN(kEnrichTarget, "[recall.enrich] vault register failed: {}; sending un-enriched", vault_id.error());
    return std::nullopt;
  }
  // An unreadable vocabulary only means short words are not searched for.
  auto tags = vault.list_tags(*vault_id);
  const PromptSignals signals = extract_prompt_signals(prompt, tags ? *tags : std::vector<std::string>{});
  auto gathered = vault.gather(*vault_id, out.vault_path, project_path, signals);
  if (!gathered) return fail(std::move(gathered).error());
  // Without a note or a manifest there is nothing to brief the agent on; a
  // journal alone does not make a brief.
  if (gathered->candidates.empty() && !gathered->manifest) {
    // The row is written even though no brief follows, with no note keys and with tokens, model
    // and cost left unset.
    RecallEnrichmentRecord nothing_injected;
    nothing_injected.project_path = project_path;
    nothing_injected.session_id = session_id;
    nothing_injected.prompt = prompt;
    vault.record_enrichment(nothing_injected);
    return std::nullopt;
  }
  out.gathered = std::move(*gathered);
  return out;
}

// Without a model's judgement every gathered note goes in; landmines keep
// their authority, the rest say where to look.
std::vector<RecallSelection> select_every_candidate(const std::vector<RecallCandidate>& candidates) {
  std::vector<RecallSelection> selections;
  selections.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    // Ranks 0 and 1 are the two landmine reasons, so a note gathered with rank 1 keeps its
    // authority, while one found by a matched term (rank 3) becomes a where-to-look hint. The
    // reason stays empty because no model gave one.
    selections.push_back({.note_key = candidate.note_key,
                          .reason = std::nullopt,
                          .authority = candidate.reason_rank <= 1 ? RecallAuthority::kLandmine
                                                                  : RecallAuthority::kWhereToLook});
  }
  return selections;
}

Result<std::string, std::string> render_recall_brief(RecallVault& vault, const settings::RecallConfig& config,
                                                     const GatheredVault& gathered,
                                                     std::vector<RecallSelection> selections,
                                                     const RecallModelUsage& usage, const std::string& project_path,
                                                     const std::string& prompt, const std::string& session_id) {
  // Stale marks must be set before the bodies are read, because each body carries its selection
  // along into the brief. That is also why the selections come in by value: this call changes
  // them.
  vault.mark_stale(selections, gathered.gathered.candidates, config.stale_threshold_days);
  auto bodies = vault.read_bodies(gathered.vault_path, gathered.gathered.candidates, selections);
  if (!bodies) return fail(std::move(bodies).error());
  // The manifest and the journal stand in every brief, picked notes or not.
  RecallBrief brief = vault.assemble_brief(*bodies, gathered.gathered.manifest, gathered.gathered.journal,
                                           config.token_budget_per_brief);
  RecallEnrichmentRecord record{.project_path = project_path,
                                .session_id = session_id,
                                .prompt = prompt,
                                .notes_injected = {},
                                .brief_tokens = brief.tokens,
                                .model_used = usage.model,
                                .cost_usd = std::nullopt};
  // After the gather-only fallback the usage names no model. The cost then stays unset, since a
  // stored 0 would look like a model call that cost nothing.
  if (usage.model) record.cost_usd = usage.cost_usd;
  // Taken from the brief and not from the selections: a note dropped to keep within the token
  // budget must not be logged as injected.
  record.notes_injected = brief.injected;
  vault.record_enrichment(record);
  return prepend_recall_brief(brief.text, prompt);
}

void log_enrichment_failure(std::string_view error) {
  QZ_LOG_WARN(kEnrichTarget, "[recall.enrich] enrichment failed: {}; sending un-enriched", error);
}

}  // namespace

std::string prepend_recall_brief(std::string_view brief, std::string_view prompt) {
  if (brief.empty()) return std::string(prompt);
  std::string out;
  // The 2 is the blank-line separator: a brief of 100 bytes and a prompt of 20 need 122, reserved
  // once.
  out.reserve(brief.size() + 2 + prompt.size());
  out.append(brief);
  out.append("\n\n");
  out.append(prompt);
  return out;
}

boost::asio::awaitable<std::string> enrich_prompt_with_recall(std::shared_ptr<RecallVault> vault,
                                                              settings::RecallConfig config,
                                                              RecallModelAccess access, std::string project_path,
                                                              std::string prompt, std::string session_id) {
  // This test comes before the first job, so a project with recall switched off does not even get
  // its vault folder created.
  if (!config.enabled || config.mode == settings::RecallMode::kOff || !vault) co_return prompt;

  // The jobs own copies: the pool may finish one after this coroutine is gone.
  auto gather_job = [vault, project_path, prompt, session_id] {
    return gather_from_vault(*vault, project_path, prompt, session_id);
  };
  auto gather_run = co_await rt::run_blocking(std::move(gather_job));
  // Two layers can fail: this outer one is the pool job itself, the inner one is the result the
  // job returned. Each has to be checked before the next is dereferenced.
  if (!gather_run) {
    log_enrichment_failure(gather_run.error().display());
    co_return prompt;
  }
  GatherStep gathered = std::move(*gather_run);
  if (!gathered) {
    log_enrichment_failure(gathered.error());
    co_return prompt;
  }
  // The first star opens the result, the second the optional; this check is what makes the double
  // dereference on the next line valid.
  if (!*gathered) co_return prompt;
  GatheredVault vault_state = std::move(**gathered);

  // A copy, because the selection step consumes its list, while the fallback and the rendering job
  // still need the candidates held in the vault state.
  std::vector<RecallCandidate> candidates = vault_state.gathered.candidates;
  std::string model = config.enricher_model;
  std::string thinking = config.enricher_thinking;
  std::string selection_prompt = prompt;
  auto selected = co_await select_recall_notes(std::move(selection_prompt), std::move(candidates), std::move(model),
                                               std::move(thinking), std::move(access));
  // If the fallback fills in only the selections, the usage keeps its initial values, and the log
  // row then names neither model nor cost.
  RecallSelectionOutcome outcome;
  if (selected) {
    outcome = std::move(*selected);
  } else if (config.mode == settings::RecallMode::kEnforced) {
    QZ_LOG_ERROR(kEnrichTarget, "[recall.enrich] LLM smart-select failed (Enforced): {}", selected.error());
    log_enrichment_failure(selected.error());
    co_return prompt;
  } else {
    QZ_LOG_WARN(kEnrichTarget, "[recall.enrich] LLM smart-select failed; falling back to gather-only ({})",
                selected.error());
    outcome.selections = select_every_candidate(vault_state.gathered.candidates);
  }

  // The job has to be mutable because it moves the selections out of its own capture. The vault
  // state and the outcome are moved in and must not be read below this point; the prompt is
  // copied, since the failure paths still return it.
  auto render_job = [vault, config, vault_state = std::move(vault_state), outcome = std::move(outcome), project_path,
                      prompt, session_id]() mutable {
    return render_recall_brief(*vault, config, vault_state, std::move(outcome.selections), outcome.usage,
                               project_path, prompt, session_id);
  };
  auto rendered = co_await rt::run_blocking(std::move(render_job));
  if (!rendered) {
    log_enrichment_failure(rendered.error().display());
    co_return prompt;
  }
  if (!*rendered) {
    log_enrichment_failure(rendered->error());
    co_return prompt;
  }
  co_return std::move(**rendered);
}

}  // namespace qz::recall
