/*
 * Runs one analysis as a coroutine that alternates between database work on the blocking pool and
 * an awaited model call. Inputs are read in one job, the prompt and series are built from them,
 * and the reply is parsed, logged, stored and finally emitted. The order matters: logging precedes
 * the check for a failed call, and storing precedes the event. Jobs capture the database by
 * reference and their other data by value.
 */
#include "duo/duo_analysis.hpp"

#include <utility>
#include <vector>

#include "changelog/turn_summary.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "duo/analyst/analyst_output.hpp"
#include "duo/analyst/analyst_prompt.hpp"
#include "duo/duo_log.hpp"
#include "duo/store/duo_runs.hpp"
#include "model_client/provider_calls.hpp"
#include "settings/settings_store.hpp"

namespace qz::duo {

namespace {

// What the analysis learns before it calls the model.
struct AnalysisInputs {
  settings::AppSettings settings;
  duo::DuoRunRow run;
  std::vector<duo::DuoEventRow> events;
};

// Runs on the blocking pool and stops at the first failure. The enabled flag is checked before the
// database is touched, so a disabled analyst costs only the settings read.
Result<AnalysisInputs, std::string> read_analysis_inputs(storage::Database& database,
                                                         const std::filesystem::path& settings_path,
                                                         const std::string& run_id) {
  QZ_TRY(auto settings, settings::load_app_settings(settings_path));
  if (!settings.duo.analyst_enabled) return fail(std::string("Duo analyst is disabled"));
  auto run = duo::get_duo_run(database, run_id);
  if (!run) return fail(run.error().display());
  // The query can succeed without finding a row; that case gets its own error text.
  if (!run->has_value()) return fail("Duo run not found: " + run_id);
  auto events = duo::list_duo_events(database, run_id);
  if (!events) return fail(events.error().display());
  return AnalysisInputs{std::move(settings), std::move(**run), std::move(*events)};
}

// Awaits a job that itself returns a Result and folds a failure of the pool into that same Result,
// so callers handle one error channel. The job's error type must accept a string.
template <class Job>
auto on_blocking_pool(Job job) -> boost::asio::awaitable<std::invoke_result_t<Job&>> {
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace

// Path and id are taken by value because the coroutine outlives the call expression across its
// suspensions. The database is only referenced and must stay alive until the coroutine finishes.
boost::asio::awaitable<Result<DuoAnalystReport, std::string>> analyze_duo_run(
    shell::ApplicationHandle app, storage::Database& database, std::filesystem::path settings_path,
    std::string run_id) {
  auto read = [&database, settings_path, run_id] { return read_analysis_inputs(database, settings_path, run_id); };
  QZ_CO_TRY(auto inputs, co_await on_blocking_pool(std::move(read)));

  auto prompt = build_duo_analyst_prompt(inputs.run, inputs.events);
  // Built from the same events as the prompt, so report and series describe the same state of the
  // run even if events are added while the model answers.
  auto series = build_duo_turn_series(inputs.events);
  const std::string provider = inputs.settings.duo.analyst_provider;
  const std::string model = inputs.settings.duo.analyst_model;
  const auto key = inputs.settings.api_keys.find(provider);
  // An absent and an empty key are treated alike. This return happens before any call is made, so
  // nothing is written to the call log.
  if (key == inputs.settings.api_keys.end() || key->second.empty()) {
    co_return fail("No API key configured for " + provider);
  }

  auto reply = co_await model_client::call_model_provider(provider, key->second, model, std::move(prompt.system_prompt),
                                                          std::move(prompt.user_message), "off");
  // Stays empty when the call failed, so the return on a failed reply must remain ahead of the
  // uses of report below.
  std::optional<DuoAnalystReport> report;
  if (reply) report = parse_analyst_output(reply->text);
  // A failed call has no usage figures and is logged with zero tokens.
  const std::uint32_t input_tokens = reply ? reply->input_tokens : 0;
  const std::uint32_t output_tokens = reply ? reply->output_tokens : 0;
  const double cost = changelog::model_request_cost(inputs.settings.model_pricing, model, input_tokens, output_tokens);
  std::optional<std::string> error;
  if (!reply) error = reply.error();
  // The closure owns a copy of error, and the string_view passed on points into that copy, which
  // lives as long as the job runs.
  auto log_call = [&database, pricing = inputs.settings.model_pricing, provider, model, run_id, input_tokens,
                   output_tokens, error]() {
    return changelog::record_changelog_request(
        database, pricing,
        {.provider = provider,
         .model = model,
         .session_id = run_id,
         .input_tokens = input_tokens,
         .output_tokens = output_tokens,
         .error = error ? std::optional<std::string_view>(*error) : std::nullopt});
  };
  // A failed log write only warns: the reply is already there and should not be lost over it.
  if (auto logged = co_await on_blocking_pool(std::move(log_call)); !logged) {
    QZ_LOG_WARN(kDuoLogTarget, "Could not log the analyst call of duo run {}: {}", run_id, logged.error());
  }
  // Placed after the logging so that failed calls are recorded too.
  if (!reply) co_return fail(std::move(reply).error());

  duo::DuoAnalystSnapshotRow snapshot{.id = ids::new_uuid_v4(),
                                          .run_id = run_id,
                                          .ts = time::unix_millis(),
                                          .narrative = report->narrative,
                                          .metrics_json = write_duo_analyst_report(*report),
                                          .series_json = write_duo_series(series)};
  // Copies the snapshot, because its timestamp is still needed for the payload afterwards.
  auto store = [&database, snapshot]() -> Result<void, std::string> {
    auto inserted = duo::insert_duo_analyst_snapshot(database, snapshot);
    if (!inserted) return fail(inserted.error().display());
    return {};
  };
  // A failed insert ends the analysis here, so no window is told of a snapshot that was not
  // stored.
  QZ_CO_TRY_VOID(co_await on_blocking_pool(std::move(store)));

  // Takes the timestamp from the stored row so that both agree. The series can be moved now
  // because its JSON was already written into the snapshot.
  const DuoSnapshotPayload payload{.run_id = run_id,
                                   .ts = snapshot.ts,
                                   .narrative = report->narrative,
                                   .report = *report,
                                   .series = std::move(series),
                                   .analyst_cost_usd = cost};
  app.emit_json(kDuoSnapshotEvent, write_duo_snapshot_payload(payload));
  co_return std::move(*report);
}

}  // namespace qz::duo
