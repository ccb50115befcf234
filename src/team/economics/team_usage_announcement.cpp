/*
 * Copies a live run's per-member token figures out of the registry, writes them to the ledger and
 * then emits the run's state to the interface. The state is captured before the write, so the
 * emitted JSON shows the run as it stood then. Failed writes are logged and do not hold the
 * emission back, but a run that has left the registry in between does. Enriching turns is a
 * separate path: it puts model settings on ledger rows and then refreshes the run's metrics.
 */
#include "team/economics/team_usage_announcement.hpp"

#include <vector>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "storage/team_usage_store.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_turns.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kUsageLog = "quillarbor_lib::commands::team";

using UsageFailures = std::vector<std::pair<std::string, AppError>>;

}  // namespace

boost::asio::awaitable<bool> persist_team_usage(TeamRegistry& registry, storage::Database& database,
                                               const std::string& run_id) {
  // Rows are copied out while the registry is locked; the inner scope ends the lock before the
  // database work is awaited, so other users of the registry do not wait for the write.
  std::vector<storage::TeamUsageRecord> usages;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return false;
    // One clock reading serves the whole batch, so all its rows carry the same `updated_at`.
    const std::int64_t now = time::unix_millis();
    for (const auto& [session_id, usage] : found->second.runtime.member_usage) {
      usages.push_back({.run_id = run_id,
                        .session_id = session_id,
                        .input_tokens = usage.input_tokens,
                        .output_tokens = usage.output_tokens,
                        .reasoning_tokens = usage.reasoning_tokens,
                        .cached_input_tokens = usage.cached_input_tokens,
                        .observed_turns = usage.observed_turns,
                        .model = usage.model,
                        .effort = usage.effort,
                        .fast_mode = usage.fast_mode,
                        .updated_at = now});
    }
  }
  if (usages.empty()) co_return true;
  // The session ids are kept apart because `usages` is moved into the job, and a failure of the
  // whole job brings one error that has to be logged for each member.
  std::vector<std::string> sessions;
  for (const auto& usage : usages) sessions.push_back(usage.session_id);
  auto persist = [usages = std::move(usages)](storage::Database& db) -> Result<UsageFailures, std::string> {
    return storage::upsert_team_usages(db, usages);
  };
  auto failures = co_await on_team_database(database, std::move(persist));
  // No value means the job itself failed; a value lists just the members whose rows failed. Both
  // cases still end in true, which tells of a live run and not of a successful write.
  if (!failures) {
    for (const std::string& session_id : sessions) {
      QZ_LOG_WARN(kUsageLog, "[team {}] could not persist usage for {}: {}", run_id, session_id, failures.error());
    }
  } else {
    for (const auto& [session_id, error] : *failures) {
      QZ_LOG_WARN(kUsageLog, "[team {}] could not persist usage for {}: {}", run_id, session_id, error.display());
    }
  }
  co_return true;
}

boost::asio::awaitable<void> announce_team_usage(const TeamMemberEvents& events, const std::string& run_id) {
  auto snapshot = co_await snapshot_live_team_run(*events.registry, run_id);
  if (!snapshot) co_return;
  if (!co_await persist_team_usage(*events.registry, events.database(), run_id)) co_return;
  // The application is held weakly: once it is gone the figures are stored but nothing is emitted.
  if (auto app = events.app.lock()) app->emit_json("team:state", json::encode_text(*snapshot));
}

boost::asio::awaitable<void> enrich_member_turns(const TeamMemberEvents& events, const std::string& run_id,
                                                 const std::string& session_id, std::optional<std::string> model,
                                                 std::optional<std::string> effort, std::optional<bool> fast_mode) {
  // Blank text counts as not reported, so it goes to the store as an absent value.
  if (model && is_blank(*model)) model.reset();
  if (effort && is_blank(*effort)) effort.reset();
  std::optional<std::string> mode;
  // An unset flag stays absent, while false becomes "standard".
  if (fast_mode) mode = *fast_mode ? "fast" : "standard";
  // The job owns copies of the strings, and the views are made only when it runs, so they point
  // into those copies.
  auto enrich = [run_id, session_id, model, effort, mode](storage::Database& db) {
    const auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    return team::enrich_active_team_turns(db, run_id, session_id, view(model), view(effort), view(mode));
  };
  if (auto enriched = co_await on_team_database(events.database(), std::move(enrich)); !enriched) {
    QZ_LOG_WARN(kUsageLog, "[team {}] could not enrich active turn for {}: {}", run_id, session_id, enriched.error());
  }
  (void)co_await refresh_team_runtime_metrics(*events.registry, events.database(), run_id);
}

}  // namespace qz::team
