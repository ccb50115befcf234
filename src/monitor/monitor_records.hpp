/*
 * Holds plain data records and, beside them, the tables that tie their members to JSON keys. The
 * structs carry no logic; a RecordTraits specialization lists pairs of key and member pointer, and
 * the JSON codec works from that list, as when a scan encodes its RunReport for the run record. A
 * save goes in as MonitorSaveRequest, whose sources may carry a plaintext secret, and is answered
 * as MonitorConfigWithSources, whose tables have no key for one. Members can be renamed freely,
 * but a key is a contract with the interface and with reports already stored.
 */
#pragma once
// A project's monitor configuration and its log sources as they travel to and
// from the interface: the stored rows (declared with their table in
// monitor/store/monitor_configs), a source as a save sends it (with an
// optional new plaintext secret), the save request, and the findings, runs
// and statistics of the monitor view.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "monitor/store/monitor_findings.hpp"
#include "monitor/store/monitor_runs.hpp"

namespace qz::monitor {

using MonitorSaveResult = monitor::MonitorConfigWithSources;

// A source of a save request. `secret_plain`: absent or null keeps the stored
// secret, empty removes it, any other text is sealed as the new secret. Never
// stored, logged or answered.
struct MonitorSourceInput : MonitorSource {
  std::optional<std::string> secret_plain;
  // Keys of no field, read and dropped: holding them makes the record one
  // that is read from an object only, never from an array by position.
  std::map<std::string, json::Value> other_keys;
};

// Mirrors MonitorConfigWithSources apart from the source type, so the same two keys serve the
// request and the answer. MonitorService::save_config takes the repository it guards from
// config.project_path.
struct MonitorSaveRequest {
  MonitorConfig config;
  std::vector<MonitorSourceInput> sources;
};

// The counters start at zero while the optional figures start empty, which keeps "no value" apart
// from a true 0. Equality goes member by member: doubles are compared exactly, and an empty
// optional equals only another empty one.
struct MonitorStats {
  std::uint64_t open = 0;
  std::uint64_t open_critical = 0;
  std::uint64_t new_in_period = 0;
  std::uint64_t resolved_in_period = 0;
  std::optional<std::int64_t> mttr_secs;
  std::optional<double> fix_success_rate;
  std::optional<double> scan_health;
  std::uint64_t regressions_in_period = 0;
  std::optional<double> health_score;
  friend bool operator==(const MonitorStats&, const MonitorStats&) = default;
};

// One enabled source of a scan, in the run's report.
struct SourceReport {
  std::string source_id;
  std::string label;
  // Decides how the rest reads. On true, message is empty and warnings may be filled; on false,
  // message holds the error text, events is 0 and warnings is empty.
  bool ok = false;
  std::uint64_t events = 0;
  std::string message;
  std::vector<std::string> warnings;
};

// sources follows the order in which the scan read them; warnings is the run's own list, filled by
// triage rather than by a source.
struct RunReport {
  std::vector<SourceReport> sources;
  std::vector<std::string> warnings;
};

struct ScanProgress {
  std::string project_path;
  std::string source_id;
  std::string label;
  // Zero-based position among the enabled sources, sent before that source is read: with three
  // enabled sources the values are 0, 1 and 2 while total is 3, so index never reaches total.
  std::uint64_t index = 0;
  std::uint64_t total = 0;
};

// One list for the stored source and for the source of a save, so both keep the same keys in the
// same order. R may be a type derived from MonitorSource, since inherited members are reachable
// through it.
template <class R>
constexpr auto monitor_source_fields() {
  using json::field;
  return std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("environment", &R::environment),
      field("sourceType", &R::source_type), field("label", &R::label), field("configJson", &R::config_json),
      field("secretRef", &R::secret_ref).with_default(), field("hasSecret", &R::has_secret).with_default(),
      field("envUrl", &R::env_url), field("enabled", &R::enabled), field("errorPatterns", &R::error_patterns),
      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
}

}  // namespace qz::monitor

namespace qz::json {

// A specialization has to be declared before the first code that instantiates the traits for its
// type, so code that encodes or decodes one of these records must include this header.
template <>
struct RecordTraits<monitor::MonitorConfig> {
  using R = monitor::MonitorConfig;
  static constexpr std::string_view name = "MonitorConfig";
  static constexpr auto fields = std::make_tuple(
      field("projectPath", &R::project_path), field("enabled", &R::enabled), field("gitRepoUrl", &R::git_repo_url),
      field("reportBranch", &R::report_branch), field("triageProvider", &R::triage_provider),
      field("triageModel", &R::triage_model), field("investigateAgentId", &R::investigate_agent_id),
      field("investigateModel", &R::investigate_model), field("investigateEffort", &R::investigate_effort),
      field("scheduleTime", &R::schedule_time), field("autoInvestigate", &R::auto_investigate),
      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};

// Has no key for the plaintext: secret_plain is a member of MonitorSourceInput alone, so encoding
// a stored source cannot write it out.
template <>
struct RecordTraits<monitor::MonitorSource> {
  using R = monitor::MonitorSource;
  static constexpr std::string_view name = "MonitorSource";
  static constexpr auto fields = monitor::monitor_source_fields<R>();
};

template <>
struct RecordTraits<monitor::MonitorSourceInput> {
  using R = monitor::MonitorSourceInput;
  static constexpr std::string_view name = "MonitorSourceInput";
  // secretPlain follows the shared fields; a key added to the shared list reaches both source
  // records at once.
  static constexpr auto fields =
      std::tuple_cat(monitor::monitor_source_fields<R>(), std::make_tuple(field("secretPlain", &R::secret_plain)));
  static constexpr auto unknown_keys = &R::other_keys;
};

template <>
struct RecordTraits<monitor::MonitorConfigWithSources> {
  using R = monitor::MonitorConfigWithSources;
  static constexpr std::string_view name = "MonitorConfigWithSources";
  static constexpr auto fields = std::make_tuple(field("config", &R::config), field("sources", &R::sources));
};

template <>
struct RecordTraits<monitor::MonitorSaveRequest> {
  using R = monitor::MonitorSaveRequest;
  static constexpr std::string_view name = "MonitorSaveRequest";
  static constexpr auto fields = std::make_tuple(field("config", &R::config), field("sources", &R::sources));
};

template <>
struct RecordTraits<monitor::MonitorFindingFilter> {
  using R = monitor::MonitorFindingFilter;
  static constexpr std::string_view name = "MonitorFindingFilter";
  static constexpr auto fields = std::make_tuple(field("projectPath", &R::project_path), field("status", &R::status),
                                                 field("since", &R::since), field("until", &R::until));
};

template <>
struct RecordTraits<monitor::MonitorStats> {
  using R = monitor::MonitorStats;
  static constexpr std::string_view name = "MonitorStats";
  static constexpr auto fields = std::make_tuple(
      field("open", &R::open), field("openCritical", &R::open_critical), field("newInPeriod", &R::new_in_period),
      field("resolvedInPeriod", &R::resolved_in_period), field("mttrSecs", &R::mttr_secs),
      field("fixSuccessRate", &R::fix_success_rate), field("scanHealth", &R::scan_health),
      field("regressionsInPeriod", &R::regressions_in_period), field("healthScore", &R::health_score));
};

template <>
struct RecordTraits<monitor::SourceReport> {
  using R = monitor::SourceReport;
  static constexpr std::string_view name = "SourceReport";
  static constexpr auto fields =
      std::make_tuple(field("sourceId", &R::source_id), field("label", &R::label), field("ok", &R::ok),
                      field("events", &R::events), field("message", &R::message), field("warnings", &R::warnings));
};

template <>
struct RecordTraits<monitor::RunReport> {
  using R = monitor::RunReport;
  static constexpr std::string_view name = "RunReport";
  static constexpr auto fields = std::make_tuple(field("sources", &R::sources), field("warnings", &R::warnings));
};

template <>
struct RecordTraits<monitor::ScanProgress> {
  using R = monitor::ScanProgress;
  static constexpr std::string_view name = "ScanProgress";
  static constexpr auto fields =
      std::make_tuple(field("projectPath", &R::project_path), field("sourceId", &R::source_id),
                      field("label", &R::label), field("index", &R::index), field("total", &R::total));
};

}  // namespace qz::json
