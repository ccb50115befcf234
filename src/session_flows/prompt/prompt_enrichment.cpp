/*
 * Gathers the extra context for one prompt from three sources and returns it as one
 * PromptEnrichment. The settings become an inputs object, and the caller adds the services to it.
 * The dispatch coroutine first settles whatever needs no waiting and wraps the rest as lazy
 * coroutines. It then spawns all but the last of these as tasks, awaits the last one itself and
 * joins the tasks. An exception escaping a contribution's coroutine is turned into a failed
 * contribution, so one source cannot take down the others or the prompt.
 */
#include "session_flows/prompt/prompt_enrichment.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <source_location>
#include <utility>
#include <variant>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/task_panic.hpp"
#include "core/sync/join_handle.hpp"
#include "recall/enricher/recall_enrichment.hpp"
#include "session_flows/prompt/project_context_contribution.hpp"

namespace qz::session_flows {
namespace {

constexpr std::string_view kEnrichmentTarget = "quillarbor_lib::commands::session";

// Runs only when recall_runs(inputs.recall). The inputs are its own: a task
// may outlive the coroutine that started it.
boost::asio::awaitable<ContextContribution> build_recall_contribution(PromptEnrichmentInputs inputs) {
  // The reference points into the coroutine's own parameter and stays valid across the suspension
  // below. The strings and the config are copied before being moved into the call, because
  // inputs.prompt must still be intact when the result is compared with it.
  const settings::RecallConfig& config = inputs.recall;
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
  // The enricher returns a whole prompt, so the recall part is cut out by reading that text
  // against the original prompt.
  co_return extract_recall_block(inputs.prompt, enriched);
}

// Only a job that did not complete counts as failed. A job that completed without a brief passes
// its empty optional on, and make_context_contribution decides the status.
ContextContribution documentation_contribution(DocumentationBriefOutcome brief) {
  constexpr auto kKind = ContextContributionKind::kDocumentation;
  if (!brief) {
    QZ_LOG_WARN(kEnrichmentTarget, "[documentation-context] brief task did not complete: {}", brief.error().display());
    return empty_context_contribution(kKind, ContributionStatus::kFailed);
  }
  return make_context_contribution(kKind, std::move(*brief), {});
}

// Runs only when the documentation switch is on and no brief came built.
boost::asio::awaitable<ContextContribution> build_documentation_contribution(PromptEnrichmentInputs inputs) {
  // The job owns copies of what it reads, the shared pointer to the source included, so it does
  // not depend on this coroutine's frame while it runs on a pool thread. The literal true in the
  // call stands for the documentation switch, which the dispatch has checked before it builds this
  // coroutine.
  auto job = [source = inputs.documentation, project = inputs.identity.project_path, query = inputs.prompt,
              ranked = inputs.documentation_context_enabled, budget = inputs.documentation_context_budget_chars] {
    return build_documentation_brief(source.get(), project, query, true, ranked, budget);
  };
  auto brief = co_await rt::run_blocking(std::move(job));
  co_return documentation_contribution(std::move(brief));
}

// A contribution with work to wait for: its coroutine until it is started as
// a task of its own, then that task.
template <class T>
struct RunningContribution {
  // At most one of the two members is set. Both are empty when the contribution was settled
  // without waiting, or once finish_contribution has consumed it.
  std::optional<boost::asio::awaitable<T>> work;
  std::optional<sync::JoinHandle<T>> task;
};

template <class T>
void start_as_task(const boost::asio::any_io_executor& executor, RunningContribution<T>& running) {
  // Does nothing for a contribution without work, so the dispatch can call it without checking
  // first. Moving the coroutine out and resetting work is what later tells a spawned contribution
  // from one that is still to be awaited in place.
  if (!running.work) return;
  running.task.emplace(rt::spawn(executor, std::move(*running.work)));
  running.work.reset();
}

// The contribution's value once it has ended; an error when it died, an
// exception escaping its coroutine being reported like one escaping a task.
template <class T>
boost::asio::awaitable<Result<T, rt::JoinError>> finish_contribution(RunningContribution<T>& running) {
  // Joins the task if there is one. Otherwise work must be set, since it is dereferenced unchecked
  // below; the dispatch tests one of the two before each call.
  if (running.task) {
    auto joined = co_await running.task->join();
    running.task.reset();
    co_return joined;
  }
  auto work = std::move(*running.work);
  running.work.reset();
  std::optional<Result<T, rt::JoinError>> ended;
  try {
    // The coroutine is awaited in place, so there is no task to catch its exception; the handler
    // below builds the same kind of error a join would give. The outcome sits in an optional
    // because either branch may fill it.
    ended.emplace(co_await std::move(work));
  } catch (...) {
    ended.emplace(fail(rt::JoinError::panicked(rt::report_task_panic(std::current_exception(),
                                                                     std::source_location::current()))));
  }
  co_return std::move(*ended);
}

// A contribution that died ends as failed.
boost::asio::awaitable<void> settle_contribution(RunningContribution<ContextContribution>& running,
                                                 ContextContributionKind kind, ContextContribution& into) {
  auto ended = co_await finish_contribution(running);
  into = ended ? std::move(*ended) : empty_context_contribution(kind, ContributionStatus::kFailed);
}

boost::asio::awaitable<void> settle_packet(RunningContribution<ProjectContextContribution>& running,
                                           PromptEnrichment& into) {
  auto ended = co_await finish_contribution(running);
  // On failure packet_parts is left as it was, which is empty, so parts are present only together
  // with the contribution they belong to.
  if (ended) {
    into.project_context = std::move(ended->contribution);
    into.packet_parts = std::move(ended->parts);
  } else {
    into.project_context =
        empty_context_contribution(ContextContributionKind::kProjectContext, ContributionStatus::kFailed);
  }
}

}  // namespace

bool recall_runs(const settings::RecallConfig& config) {
  return config.enabled && config.mode != settings::RecallMode::kOff;
}

bool only_documentation_brief_runs(const settings::AppSettings& settings,
                                   project_context::PromptContextEngine* engine) {
  // The opposite of recall_runs is needed here: any running recall means the brief would have
  // company and should not hold up a trip of the caller's.
  if (!settings.documentation_enabled || recall_runs(settings.recall)) return false;
  return engine == nullptr || !engine->snapshot_config().enabled;
}

DocumentationBriefOutcome build_documentation_brief_contained(DocumentationContextSource* source,
                                                              const settings::AppSettings& settings,
                                                              std::string_view project_path, std::string_view prompt) {
  // Capturing by reference is enough, because the job has run by the time this function returns
  // its outcome.
  auto job = [&] {
    return build_documentation_brief(source, project_path, prompt, true, settings.documentation_context_enabled,
                                     settings.documentation_context_budget_chars);
  };
  // Contained, reported and logged as the blocking pool does with its own jobs.
  return rt::detail::invoke_blocking_job<std::optional<std::string>>(job);
}

PromptEnrichmentInputs prompt_enrichment_inputs(const settings::AppSettings& settings,
                                                project_context::SessionContextIdentity identity,
                                                std::string prompt) {
  // The services (engine, vault, recall model, documentation source) and a brief built beforehand
  // stay empty here; the caller sets them before the dispatch.
  PromptEnrichmentInputs inputs;
  inputs.prompt = std::move(prompt);
  inputs.identity = std::move(identity);
  inputs.recall = settings.recall;
  // The keys and prices serve the recall contribution alone.
  if (recall_runs(settings.recall)) {
    inputs.api_keys = settings.api_keys;
    inputs.model_pricing = settings.model_pricing;
  }
  inputs.documentation_enabled = settings.documentation_enabled;
  inputs.documentation_context_enabled = settings.documentation_context_enabled;
  inputs.documentation_context_budget_chars = settings.documentation_context_budget_chars;
  return inputs;
}

boost::asio::awaitable<PromptEnrichment> enrich_prompt_for_dispatch(PromptEnrichmentInputs inputs) {
  auto executor = co_await boost::asio::this_coro::executor;
  PromptEnrichment enrichment;
  // A contribution that its settings or a missing service already settle
  // ends here, at once, without a task.
  RunningContribution<ProjectContextContribution> packet;
  RunningContribution<ContextContribution> recall;
  RunningContribution<ContextContribution> documentation;
  // The result is either a compilation still to be run or a finished contribution with its parts.
  // Only the first becomes work; the second is moved straight into the enrichment.
  auto prepared = prepare_project_context_contribution(inputs.engine, inputs.identity, inputs.prompt);
  if (auto* pending = std::get_if<PendingPacketCompilation>(&prepared)) {
    packet.work.emplace(compile_project_context_contribution(std::move(*pending)));
  } else {
    ProjectContextContribution settled = std::get<ProjectContextContribution>(std::move(prepared));
    enrichment.project_context = std::move(settled.contribution);
    enrichment.packet_parts = std::move(settled.parts);
  }
  if (recall_runs(inputs.recall)) {
    // The inputs are copied, not moved, since the documentation branch below still reads them.
    recall.work.emplace(build_recall_contribution(inputs));
  } else {
    enrichment.recall = empty_context_contribution(ContextContributionKind::kDozuvi, ContributionStatus::kSkipped);
  }
  // The switch is tested before the brief, so a brief handed in while documentation is off is
  // ignored and the contribution ends as skipped.
  if (inputs.documentation_enabled && inputs.documentation_brief) {
    enrichment.documentation = documentation_contribution(std::move(*inputs.documentation_brief));
  } else if (inputs.documentation_enabled) {
    documentation.work.emplace(build_documentation_contribution(inputs));
  } else {
    enrichment.documentation =
        empty_context_contribution(ContextContributionKind::kDocumentation, ContributionStatus::kSkipped);
  }

  // Only the contributions with work to wait for run, side by side: each one
  // but the last as a task on its own strand, the last one in this coroutine
  // while the tasks run.
  if (recall.work || documentation.work) start_as_task(executor, packet);
  if (documentation.work) start_as_task(executor, recall);
  // At most one work member is still set here. With all three pending, the packet and recall are
  // tasks and documentation is awaited in place; with packet and recall, only the packet is a
  // task; with a single one, nothing is spawned.
  if (packet.work) {
    co_await settle_packet(packet, enrichment);
  } else if (recall.work) {
    co_await settle_contribution(recall, ContextContributionKind::kDozuvi, enrichment.recall);
  } else if (documentation.work) {
    co_await settle_contribution(documentation, ContextContributionKind::kDocumentation, enrichment.documentation);
  }
  // The tasks are joined after the in-place one has ended. Results are written into the enrichment
  // by this coroutine alone, so the tasks never share it, and both are joined before it is
  // returned.
  if (packet.task) co_await settle_packet(packet, enrichment);
  if (recall.task) co_await settle_contribution(recall, ContextContributionKind::kDozuvi, enrichment.recall);
  co_return enrichment;
}

}  // namespace qz::session_flows
