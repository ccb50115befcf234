/*
 * Turns a stored monitor configuration into a finished run row. run_monitor_scan picks one of
 * three readers by source type; each decodes the source's settings, loads its watermarks, feeds
 * matching lines to the caller's EventAggregator and returns the next watermarks without storing
 * them. The loop then stores findings and watermarks with one call, so a cursor moves only
 * together with the events it covers. A failing source becomes an error text in its health row and
 * report, and the loop goes on to the next. Triage follows the loop, and the run row, inserted as
 * "running", is finalized last.
 */
#include "monitor/monitor_scan.hpp"

#include <chrono>
#include <ctime>
#include <unordered_set>

#include <fmt/core.h>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "monitor/command_source.hpp"
#include "monitor/file_source.hpp"
#include "monitor/log_events.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/monitor_triage.hpp"
#include "monitor/source_settings.hpp"
#include "storage/database.hpp"

namespace qz::monitor {
namespace {

// Expects a JSON array of strings, so ["ERROR","panic"] gives two patterns. Text that does not
// decode gives an empty list instead of an error: bad patterns do not fail the source, whereas bad
// configJson does.
std::vector<std::string> read_error_patterns(std::string_view text) {
  auto patterns = json::decode_text<std::vector<std::string>>(text);
  return patterns.has_value() ? std::move(*patterns) : std::vector<std::string>{};
}

struct SourceRead {
  std::uint64_t events = 0;
  std::vector<std::string> warnings;
  // Where the next scan resumes. A reader only returns these rows; run_monitor_scan stores them
  // along with the findings.
  std::vector<monitor::MonitorWatermarkRow> watermarks;
};

// Reads the project's files that the source's globs name, each from its own stored byte offset.
// Undecodable settings or unreadable watermarks end it before a file is touched, and the error
// text becomes the source's message.
Result<SourceRead, std::string> read_file_kind(storage::Database& database, const MonitorSource& source,
                                               std::string_view project_path, std::int64_t scan_time,
                                               EventAggregator& aggregator) {
  auto settings = json::decode_text<FileSettings>(source.config_json);
  if (!settings.has_value()) return fail("configJson: " + settings.error().display());
  auto stored = monitor::list_monitor_watermarks(database, source.id);
  if (!stored.has_value()) return fail(stored.error().display());
  std::vector<FileWatermark> previous;
  // For a file source, item_key is the file's path and byte_offset the position reached in it, so
  // there is one row per file.
  for (const auto& row : *stored) previous.emplace_back(row.item_key, row.byte_offset);
  // Settings left out fall back here: 65536 bytes per scan and 40 context lines. The globs are
  // applied under the project folder as root.
  FileSourceConfig config{.root = std::filesystem::path(project_path),
                          .globs = settings->globs,
                          .error_patterns = read_error_patterns(source.error_patterns),
                          .max_bytes_per_scan = settings->max_bytes_per_scan.value_or(65536),
                          .context_lines = static_cast<std::size_t>(settings->context_lines.value_or(40))};
  FileSourceRead read = read_file_source(config, previous, aggregator);
  SourceRead out{.events = read.events_matched, .warnings = std::move(read.warnings), .watermarks = {}};
  for (auto& [path, offset] : read.watermarks) {
    // The path goes back into item_key, where the next scan looks for it; last_ts stays empty
    // because files resume by offset, not by time.
    out.watermarks.push_back(monitor::MonitorWatermarkRow{
        .source_id = source.id, .item_key = path, .byte_offset = offset, .last_ts = "", .updated_at = scan_time});
  }
  return out;
}

// The "since" cursor of a command or Render source: the row without a file.
std::string stored_cursor(const std::vector<monitor::MonitorWatermarkRow>& rows) {
  // Rows that carry a file path are passed over and the first one with an empty item_key wins.
  // Without such a row, as on a source's first scan, the cursor is empty text.
  for (const auto& row : rows) {
    if (row.item_key.empty()) return row.last_ts;
  }
  return "";
}

// Formats Unix seconds as UTC text: 0 gives 1970-01-01T00:00:00Z and 86399 gives
// 1970-01-01T23:59:59Z. gmtime_r fills the local struct, so concurrent scans do not share a
// buffer; tm_year counts from 1900 and tm_mon from 0, hence the two additions.
std::string rfc3339_utc(std::int64_t seconds) {
  const auto at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Same course as the file reader, but with a single time cursor for the whole source in place of
// an offset per file.
Result<SourceRead, std::string> read_command_kind(storage::Database& database, const MonitorSource& source,
                                                  const ScanContext& context, EventAggregator& aggregator) {
  auto settings = json::decode_text<CommandSettings>(source.config_json);
  if (!settings.has_value()) return fail("configJson: " + settings.error().display());
  auto stored = monitor::list_monitor_watermarks(database, source.id);
  if (!stored.has_value()) return fail(stored.error().display());
  CommandSourceConfig config{.program = settings->program,
                             .args = settings->args,
                             .error_patterns = read_error_patterns(source.error_patterns),
                             .timeout_secs = settings->timeout_secs.value_or(60),
                             .context_lines = 40};
  // Taken from the live clock when there is one, so a source late in a long scan gets a later time
  // than scan_time.
  const std::string now = rfc3339_utc(context.now ? context.now() : context.scan_time);
  // A failed command returns from here, before a watermark is built, so the next scan starts again
  // from the old cursor.
  QZ_TRY(CommandSourceRead read, run_command_source(config, stored_cursor(*stored), now, aggregator));
  SourceRead out{.events = read.events_matched, .warnings = std::move(read.warnings), .watermarks = {}};
  // The empty item_key is what stored_cursor searches for; under another key the next scan would
  // not find its cursor.
  out.watermarks.push_back(monitor::MonitorWatermarkRow{.source_id = source.id,
                                                        .item_key = "",
                                                        .byte_offset = 0,
                                                        .last_ts = std::move(read.next_since),
                                                        .updated_at = context.scan_time});
  return out;
}

Result<SourceRead, std::string> read_render_kind(storage::Database& database, const MonitorSource& source,
                                                 const std::filesystem::path& secrets_store, const ScanContext& context,
                                                 EventAggregator& aggregator) {
  auto settings = json::decode_text<RenderSettings>(source.config_json);
  if (!settings.has_value()) return fail("configJson: " + settings.error().display());
  auto stored = monitor::list_monitor_watermarks(database, source.id);
  if (!stored.has_value()) return fail(stored.error().display());
  // An empty reference, an unreadable store, a missing entry and a value that does not open all
  // arrive here as no key, and so give the same "auth:" text. The store is read afresh for each
  // Render source.
  const auto key = open_monitor_secret(load_monitor_secrets(secrets_store), source.secret_ref);
  if (!key.has_value()) return fail(std::string("auth: no API key stored for this source"));
  if (context.transport == nullptr) return fail(std::string("network: no HTTP transport"));
  RenderSource render{
      .owner_id = settings->owner_id, .service_ids = settings->service_ids, .api_base = render_api_base()};
  // An empty list in the settings means "not set" and leaves RenderSource's own defaults in place;
  // a filled one replaces them completely.
  if (!settings->log_types.empty()) render.log_types = settings->log_types;
  if (!settings->levels.empty()) render.levels = settings->levels;
  const std::string now = rfc3339_utc(context.now ? context.now() : context.scan_time);
  // Without a sleeper a function that returns at once stands in, because calling an empty
  // std::function would throw.
  const Sleeper sleep = context.sleep ? context.sleep : Sleeper([](std::chrono::milliseconds) {});
  QZ_TRY(RenderRead read,
         fetch_render_logs(render, *key, stored_cursor(*stored), now, *context.transport, sleep, aggregator));
  SourceRead out{.events = read.events_matched, .warnings = std::move(read.warnings), .watermarks = {}};
  out.watermarks.push_back(monitor::MonitorWatermarkRow{.source_id = source.id,
                                                        .item_key = "",
                                                        .byte_offset = 0,
                                                        .last_ts = std::move(read.next_since),
                                                        .updated_at = context.scan_time});
  return out;
}

// The steady clock does not jump when the system time is changed. Fractions are cut off: 1999
// microseconds count as 1 ms.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// An error is returned when the configuration cannot be loaded or the run row cannot be inserted,
// finalized or read back. Failing sources are not such an error: even if all of them fail, the
// caller gets a run row, with status "error".
Result<monitor::MonitorRunRow, std::string> run_monitor_scan(storage::Database& database,
                                                             const std::filesystem::path& secrets_store,
                                                             std::string_view project_path, std::string_view trigger,
                                                             const ScanContext& context) {
  auto config = monitor::get_monitor_config(database, project_path);
  if (!config.has_value()) return fail(config.error().display());
  // The outer result is the database's answer, the inner optional whether the project has a
  // configuration. Both are checked before the insert, so a project without one leaves no run row.
  if (!config->has_value()) return fail(fmt::format("project {} is not monitored", project_path));

  monitor::MonitorRunRow run{.id = ids::new_uuid_v4(),
                             .project_path = std::string(project_path),
                             .trigger = std::string(trigger),
                             .status = "running",
                             .started_at = context.scan_time};
  if (auto inserted = monitor::insert_monitor_run(database, run); !inserted.has_value()) {
    return fail(inserted.error().display());
  }

  // Disabled sources are dropped first, so the total, the progress index and the status count
  // enabled ones only.
  std::vector<MonitorSource> sources;
  for (const auto& source : (*config)->sources) {
    if (source.enabled) sources.push_back(source);
  }
  const std::size_t total = sources.size();
  monitor::MonitorRunCounts counts{.sources_total = static_cast<std::int64_t>(total)};
  RunReport report;
  std::vector<monitor::MonitorFindingRow> new_findings;
  // Ids already counted as new in this run, kept across all sources so that one finding is neither
  // counted as new nor handed to triage twice.
  std::unordered_set<std::string> seen_new;

  for (std::size_t index = 0; index < total; ++index) {
    const MonitorSource& source = sources[index];
    if (context.report_progress) {
      context.report_progress(ScanProgress{.project_path = std::string(project_path),
                                           .source_id = source.id,
                                           .label = source.label,
                                           .index = index,
                                           .total = total});
    }
    const auto started = std::chrono::steady_clock::now();
    // A fresh aggregator per source keeps the groups of two sources apart.
    EventAggregator aggregator(source.environment);
    // Starts as the failure for an unknown type; the branch that matches overwrites it, so no
    // final else is needed.
    Result<SourceRead, std::string> read = fail(fmt::format("sourceType: unknown {}", source.source_type));
    if (source.source_type == "file") {
      read = read_file_kind(database, source, (*config)->config.project_path, context.scan_time, aggregator);
    } else if (source.source_type == "command") {
      read = read_command_kind(database, source, context, aggregator);
    } else if (source.source_type == "render") {
      read = read_render_kind(database, source, secrets_store, context, aggregator);
    }
    // After a failed read the groups gathered so far are dropped with the aggregator and no
    // watermark is stored, so the next scan starts from the previous position.
    if (read.has_value()) {
      std::vector<monitor::MonitorEventInput> events;
      for (auto& group : std::move(aggregator).into_groups()) {
        events.push_back(monitor::MonitorEventInput{.project_path = (*config)->config.project_path,
                                                    .source_id = source.id,
                                                    .environment = source.environment,
                                                    .fingerprint = std::move(group.fingerprint),
                                                    .severity = std::string(severity_text(group.severity)),
                                                    .title = std::move(group.title),
                                                    .sample = std::move(group.sample),
                                                    .new_occurrences = static_cast<std::int64_t>(group.count),
                                                    .seen_at = context.scan_time});
      }
      std::vector<bool> inserted;
      // Called even when no event matched, since the watermarks still have to advance past what
      // was read. inserted runs parallel to the returned findings, entry i describing finding i.
      auto findings = monitor::record_monitor_scan_batch(database, events, read->watermarks, &inserted);
      if (!findings.has_value()) {
        // Replaces a successful read with the database's error, so a source whose findings could
        // not be stored counts as failed below.
        read = fail(findings.error().display());
      } else {
        for (std::size_t i = 0; i < findings->size(); ++i) {
          auto& finding = (*findings)[i];
          // Should one finding come back twice flagged as inserted, the first counts as new and
          // the second as updated. The id is recorded before the finding is moved away.
          if (inserted[i] && seen_new.insert(finding.id).second) {
            ++counts.findings_new;
            new_findings.push_back(std::move(finding));
          } else {
            ++counts.findings_updated;
          }
        }
        // Adds matched events, not groups: 7 matching events in 3 groups add 7.
        counts.events_scanned += static_cast<std::int64_t>(read->events);
      }
    }
    // Covers storing the findings as well as reading the source. The result of the health row's
    // insert is dropped, so a failure there neither fails the source nor stops the scan.
    const std::int64_t latency = elapsed_ms(started);
    const bool ok = read.has_value();
    if (!ok) ++counts.sources_failed;
    const std::string message = ok ? std::string() : read.error();
    const std::uint64_t events = ok ? read->events : 0;
    (void)monitor::insert_monitor_source_health(
        database, monitor::MonitorSourceHealthRow{.id = ids::new_uuid_v4(),
                                                  .run_id = run.id,
                                                  .source_id = source.id,
                                                  .checked_at = context.scan_time,
                                                  .ok = ok,
                                                  .message = message,
                                                  .events = static_cast<std::int64_t>(events),
                                                  .latency_ms = latency});
    report.sources.push_back(SourceReport{.source_id = source.id,
                                          .label = source.label,
                                          .ok = ok,
                                          .events = events,
                                          .message = message,
                                          .warnings = ok ? std::move(read->warnings) : std::vector<std::string>{}});
  }

  // Has to run before the report is encoded below, because triage adds its warnings to it. It is
  // skipped when no model is set up or nothing new was found.
  if (context.triage.has_value() && !new_findings.empty()) {
    triage_new_findings(database, new_findings, *context.triage, context.scan_time, report.warnings);
  }

  const auto failed = static_cast<std::size_t>(counts.sources_failed);
  // The test for no sources comes first, as 0 failed of 0 would otherwise read as "error". With
  // three sources, 0 failures give "ok", 1 gives "partial" with "1/3 source(s) failed", and 3 give
  // "error".
  const std::string status = total == 0 ? "ok" : failed == total ? "error" : failed > 0 ? "partial" : "ok";
  const std::string error = failed > 0 ? fmt::format("{}/{} source(s) failed", failed, total) : "";
  // Without a clock the run ends at the second it started.
  const std::int64_t finished = context.now ? context.now() : context.scan_time;
  if (auto done =
          monitor::finish_monitor_run(database, run.id, status, counts, error, json::encode_text(report), finished);
      !done.has_value()) {
    return fail(done.error().display());
  }
  // By id: another scan of the project may have started in the same second.
  auto stored = monitor::find_monitor_run(database, run.id);
  if (!stored.has_value()) return fail(stored.error().display());
  if (!stored->has_value()) return fail(std::string("run vanished after finalize"));
  return std::move(**stored);
}

}  // namespace qz::monitor
