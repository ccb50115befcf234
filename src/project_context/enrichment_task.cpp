/*
 * Runs one model call as a metered transaction. Cheap gates come first, then tokens are reserved
 * in the store, the provider call is raced against a timer and cancellation, and its outcome is
 * settled on the blocking pool. An EnrichmentRun carries the result from the call to the
 * settlement: its persist flag and token count decide the charge, the refund and whether a report
 * is stored. Once the reservation is granted, the paths through the call, exceptions included,
 * lead on to the settlement.
 */
#include "project_context/enrichment_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <set>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "model_client/provider_calls.hpp"
#include "project_context/ai_enrichment/enrichment_quota.hpp"
#include "project_context/ai_enrichment/enrichment_reply.hpp"
#include "project_context/ai_enrichment/enrichment_request.hpp"
#include "project_context/observation_claims.hpp"
#include "project_context/provider_pass.hpp"
#include "settings/settings_normalize.hpp"
#include "settings/settings_store.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kEnrichmentSource = "ai_enrichment";

struct EnrichmentSettings {
  std::string provider;
  std::string model;
  std::string api_key;
  std::uint32_t daily_limit = 0;
};

// What the settlement needs to know about a call. With persist false nothing is stored and the
// whole reservation goes back; with persist true and no token count the whole reservation is
// charged.
struct EnrichmentRun {
  ProviderOutput report;
  bool has_token_count = false;
  std::uint32_t token_count = 0;
  bool persist = false;
};

// Used when there is nothing to ask. The run built around it keeps persist at its default of
// false, so the reservation is refunded and no report is written.
ProviderOutput empty_report() {
  ProviderOutput output;
  output.source_id = std::string(kEnrichmentSource);
  output.capability = SourceCapability::kCurated;
  output.completion = SourceCompletion::kUnsupported;
  return output;
}

// A count of zero is treated like no count at all, so a stored failure without usage figures is
// charged the full reservation.
EnrichmentRun failure(std::string message, bool persist, std::optional<std::uint32_t> tokens = std::nullopt) {
  EnrichmentRun run;
  run.report = failed_provider_output(std::string(kEnrichmentSource), SourceCapability::kCurated, std::move(message));
  run.persist = persist;
  if (tokens) {
    run.token_count = *tokens;
    run.has_token_count = *tokens != 0;
  }
  return run;
}

// Gives nothing unless the feature is on and both a model and a key for the chosen provider are
// present. It reads the settings store, which is why the caller runs it on the blocking pool.
std::optional<EnrichmentSettings> read_enrichment_settings() {
  auto loaded = settings::load_app_settings();
  if (!loaded.has_value()) return std::nullopt;
  const auto config = settings::normalize_project_context_settings(loaded->project_context);
  if (!config.enabled || !config.ai_enrichment_enabled || is_blank(config.ai_model)) return std::nullopt;
  const auto key = loaded->api_keys.find(config.ai_provider);
  if (key == loaded->api_keys.end() || is_blank(key->second)) return std::nullopt;
  return EnrichmentSettings{config.ai_provider, config.ai_model, std::string(trim_white_space(key->second)),
                            config.ai_daily_token_limit};
}

// The sum is formed in 64 bits and then clamped: 4294967290 + 10 gives 4294967295, where a 32-bit
// sum would wrap to 4.
std::uint32_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

// Turns an answer into a run to be stored, with its token count kept even when the answer is
// refused. Three accepted and one rejected claim make a partial report with a warning; none
// accepted and two rejected make a failure; none of either makes a complete, empty report.
EnrichmentRun judge_reply(const model_client::ProviderReply& reply, const ContextScope& scope,
                          const EnrichmentRequest& request) {
  const auto tokens = saturating_sum(reply.input_tokens, reply.output_tokens);
  auto outcome = validate_enrichment_reply(reply.text, scope, request.sources);
  if (!outcome) return failure("AI enrichment response rejected", true, tokens);
  if (outcome->accepted.empty() && outcome->rejected > 0) return failure("AI enrichment claims rejected", true, tokens);
  EnrichmentRun run;
  run.report.source_id = std::string(kEnrichmentSource);
  run.report.capability = SourceCapability::kCurated;
  run.report.completion = outcome->rejected > 0 ? SourceCompletion::kPartial : SourceCompletion::kComplete;
  run.report.claims = std::move(outcome->accepted);
  if (outcome->rejected > 0) {
    run.report.diagnostics.push_back(
        {"warn", std::to_string(outcome->rejected) + " AI enrichment claim(s) rejected by provenance validation"});
  }
  run.token_count = tokens;
  run.has_token_count = tokens != 0;
  run.persist = true;
  return run;
}

// Makes the provider call and maps each way it can end to a run. Ends reached before the call is
// started have persist false and cost nothing; ends reached after it have persist true, because
// the provider may already have used tokens.
boost::asio::awaitable<EnrichmentRun> call_for_enrichment(const EnrichmentSettings& settings, TriggerReason reason,
                                                          const ContextScope& scope,
                                                          const std::vector<StoredClaim>& candidates,
                                                          const sync::CancellationToken& cancel,
                                                          std::chrono::milliseconds call_limit) {
  const auto trigger = trigger_reason_name(reason);
  const auto provider = std::string(trim_white_space(settings.provider));
  // The trigger test repeats the one in run_ai_enrichment, so this function also holds its own
  // preconditions.
  if ((provider != "anthropic" && provider != "gemini" && provider != "openai") || is_blank(settings.model) ||
      is_blank(settings.api_key) || !enrichment_trigger_applies(trigger, candidates)) {
    co_return EnrichmentRun{empty_report()};
  }
  const auto request = build_enrichment_request(trigger, scope, candidates);
  if (!request) co_return EnrichmentRun{empty_report()};
  if (cancel.is_cancelled()) co_return failure("AI enrichment cancelled", false);

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, call_limit);
  auto call = model_client::call_model_provider(provider, settings.api_key, settings.model,
                                                std::string(enrichment_system_instruction()), request->prompt, "off");
  using namespace boost::asio::experimental::awaitable_operators;
  // The variant's index follows the operand order: 0 is the provider's reply, 1 the timer, 2 the
  // cancellation. Reordering the operands means changing the index tests below.
  auto outcome = co_await (std::move(call) || timer.async_wait(boost::asio::use_awaitable) || cancel.cancelled());
  // No token count is known here or after a timeout, so the settlement charges the full 4096.
  if (outcome.index() == 2) co_return failure("AI enrichment cancelled", true);
  if (outcome.index() == 1) co_return failure("AI enrichment timed out", true);
  auto& answered = std::get<0>(outcome);
  // The provider's error text is dropped: it is not ours to show, and it may quote the request.
  if (!answered.has_value()) co_return failure("AI enrichment provider unavailable", true);
  co_return judge_reply(*answered, scope, *request);
}

// The governor is asked with the manager's own clock. The answer can change while the coroutine is
// suspended, hence the repeated calls below.
bool should_defer(ContextManager& manager) { return manager.governor.should_defer_background_work(manager.now()); }

}  // namespace

std::string_view trigger_reason_name(TriggerReason reason) {
  switch (reason) {
    case TriggerReason::kProjectOpen:
      return "project_open";
    case TriggerReason::kSessionStart:
      return "session_start";
    case TriggerReason::kFileChange:
      return "file_change";
    case TriggerReason::kGitHead:
      return "git_head";
    case TriggerReason::kWorktree:
      return "worktree";
    case TriggerReason::kCommit:
      return "commit";
    case TriggerReason::kPostTurn:
      return "post_turn";
    case TriggerReason::kUserUpdate:
      return "user_update";
    case TriggerReason::kUserRebuild:
      return "user_rebuild";
    case TriggerReason::kIdleReconcile:
      return "idle_reconcile";
    case TriggerReason::kMaintenance:
      return "maintenance";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a new enumerator left out.
  return "maintenance";
}

boost::asio::awaitable<void> run_ai_enrichment(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                               std::shared_ptr<ContextStore> store, TriggerReason reason,
                                               std::vector<StoredClaim> candidates, sync::CancellationToken cancel,
                                               std::chrono::milliseconds call_limit) {
  // A post-turn job builds on what the agents reported since: the oldest of
  // the workspace's reported claims follow the job's own.
  std::set<std::string, std::less<>> consumed;
  if (reason == TriggerReason::kPostTurn) {
    for (auto& claim : manager->recent_agent_claims.oldest(scope.workspace_key, kRecentClaimsPerEnrichment)) {
      AgentObservation reported;
      reported.project_key = scope.project_key;
      reported.workspace_key = scope.workspace_key;
      // The claim is wrapped as an observation of this scope so that stored_claim_of can give it
      // the same type as the job's own candidates.
      reported.claim = std::move(claim);
      candidates.push_back(stored_claim_of(reported));
    }
    // The ids are noted now but forgotten only after settlement, so a run that ends early leaves
    // the reported claims in place for a later one.
    for (const auto& candidate : candidates) consumed.insert(candidate.id);
  }
  auto config_read = [manager] { return manager->current_context_config(); };
  auto config = co_await rt::run_blocking(std::move(config_read));
  if (!config.has_value() || !config->enabled || !config->ai_enrichment_enabled) co_return;
  // Cancellation and deferral are tested after each wait that comes before the reservation, since
  // either may have changed while the pool was working.
  if (cancel.is_cancelled() || should_defer(*manager)) co_return;
  // Tested before any tokens are reserved, so a trigger with no fitting candidates does not touch
  // the quota.
  if (!enrichment_trigger_applies(trigger_reason_name(reason), candidates)) co_return;
  // Leaves before the application settings, and the key in them, are read.
  if (manager->has_config_override()) co_return;
  auto settings_read = [] { return read_enrichment_settings(); };
  auto settings = co_await rt::run_blocking(std::move(settings_read));
  // The outer value is the pool's outcome, the inner one says whether usable settings were found.
  if (!settings.has_value() || !settings->has_value()) co_return;
  if (cancel.is_cancelled() || should_defer(*manager)) co_return;

  const auto daily_limit = (*settings)->daily_limit;
  // The store pointer and the scope are captured by value because the closure runs on a pool
  // thread.
  auto reserve = [store, scope, daily_limit] {
    return reserve_ai_tokens(*store, scope.project_key, scope.workspace_key, kEnrichmentReservation, daily_limit);
  };
  auto reserved = co_await rt::run_blocking(std::move(reserve));
  // Three layers are unwrapped in turn: whether the pool ran the work, whether the store answered,
  // and whether the tokens were granted. Each exit here comes before the call and skips the
  // settlement, so it makes no refund.
  if (!reserved.has_value()) co_return;
  if (!reserved->has_value()) {
    QZ_LOG_DEBUG(kManagerLogTarget, "project context AI quota reservation unavailable: {}",
                 reserved->error().display());
    co_return;
  }
  if (!**reserved) co_return;

  const auto child = cancel.child_token();
  EnrichmentRun run;
  try {
    run = co_await call_for_enrichment(**settings, reason, scope, candidates, child, call_limit);
  } catch (const std::exception&) {
    // An exception becomes an ordinary failure so that control still reaches the settlement. How
    // much was used is unknown, so persist is true and the full reservation is charged.
    run = failure("AI enrichment provider unavailable", true);
  }

  // Settlement: a stored outcome is charged what the call reported, at most
  // the reservation (all of it when it reported nothing); the rest goes back.
  std::uint32_t charged = 0;
  // A reported 1500 is charged as 1500 and 2596 go back. A reported 9000, or no report, is charged
  // 4096 and nothing goes back. With persist false the charge stays 0 and all 4096 go back.
  if (run.persist) {
    charged =
        run.has_token_count && run.token_count <= kEnrichmentReservation ? run.token_count : kEnrichmentReservation;
  }
  // Copied out first, because the next statement moves run into the closure.
  const bool persisted = run.persist;
  auto settle = [manager, store, scope, charged, run = std::move(run)] {
    if (charged < kEnrichmentReservation) {
      if (auto refunded =
              refund_ai_tokens(*store, scope.project_key, scope.workspace_key, kEnrichmentReservation - charged);
          !refunded.has_value()) {
        QZ_LOG_DEBUG(kManagerLogTarget, "project context AI quota refund unavailable: {}",
                     kind_code(refunded.error().kind()));
      }
    }
    // What the day was charged is what the enrichment cost: the diagnostics'
    // "llm maintenance" total. No session asked for it.
    if (charged != 0) manager->metrics.record_llm_maintenance_tokens({}, charged);
    // The refund and the metrics come first and do not depend on the outcome of this write, which
    // is ignored.
    if (run.persist) (void)persist_provider_report(*manager, *store, scope, run.report);
  };
  (void)co_await rt::run_blocking(std::move(settle));
  // For triggers other than a post-turn job the set is empty, so no ids are passed to be
  // forgotten.
  if (persisted) manager->recent_agent_claims.forget(scope.workspace_key, consumed);
}

}  // namespace qz::project_context
