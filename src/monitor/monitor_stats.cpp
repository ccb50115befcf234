/*
 * Turns stored findings and runs into the monitor's figures. The findings are read for the project
 * as a whole and the period is applied in the loop, because the open counts ignore it, while the
 * runs are read already limited to the period. The two reads happen one after the other, and the
 * health score comes last since it needs the open counts and the fix rate from the first.
 */
#include "monitor/monitor_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "storage/database.hpp"

namespace qz::monitor {
namespace {

// The order of the arguments matters: a NaN loses the comparison inside std::max, so it comes out
// as 0.
double clamp_unit(double value) { return std::min(1.0, std::max(0.0, value)); }

std::optional<double> finite_or_none(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

monitor::MonitorFindingFilter project_filter(std::optional<std::string_view> project_path) {
  monitor::MonitorFindingFilter filter;
  if (project_path.has_value()) filter.project_path = std::string(*project_path);
  return filter;
}

}  // namespace

// With scan health 0.9, critical share 0.25 and fix term 0.5 this is 100 × (0.45 + 0.225 + 0.1) =
// 77.5.
double health_score(double scan_health, double critical_share, double fix_term) {
  return 100.0 *
         (0.5 * clamp_unit(scan_health) + 0.3 * (1.0 - clamp_unit(critical_share)) + 0.2 * clamp_unit(fix_term));
}

bool is_open_finding(std::string_view status) { return status != "resolved" && status != "ignored"; }

Result<std::uint64_t> count_open_findings(storage::Database& database, std::optional<std::string_view> project_path) {
  QZ_TRY(auto findings, monitor::list_monitor_findings(database, project_filter(project_path)));
  return static_cast<std::uint64_t>(std::count_if(findings.begin(), findings.end(),
                                                  [](const auto& finding) { return is_open_finding(finding.status); }));
}

Result<MonitorStats> compute_monitor_stats(storage::Database& database, std::optional<std::string_view> project_path,
                                           std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
  QZ_TRY(auto findings, monitor::list_monitor_findings(database, project_filter(project_path)));
  // An absent bound becomes the extreme of the type, so one inclusive comparison serves open and
  // closed periods alike.
  const std::int64_t lo = since.value_or(std::numeric_limits<std::int64_t>::min());
  const std::int64_t hi = until.value_or(std::numeric_limits<std::int64_t>::max());
  const auto in_period = [&](std::int64_t at) { return lo <= at && at <= hi; };

  MonitorStats stats;
  std::int64_t resolve_seconds = 0;
  std::uint64_t fix_attempts = 0;
  std::uint64_t fix_successes = 0;
  for (const auto& finding : findings) {
    if (is_open_finding(finding.status)) {
      ++stats.open;
      if (finding.severity == "critical") ++stats.open_critical;
    }
    if (in_period(finding.first_seen)) ++stats.new_in_period;
    const bool updated_in_period = in_period(finding.updated_at);
    if (finding.status == "resolved" && updated_in_period) {
      ++stats.resolved_in_period;
      // The time to resolve runs from first_seen to updated_at; a negative span counts as 0 so
      // that it can't shorten the others.
      resolve_seconds += std::max<std::int64_t>(0, finding.updated_at - finding.first_seen);
      // A success also meets the attempt test below, as its session is set and its update lies in
      // the period, so successes never exceed attempts.
      if (!finding.session_id.empty() && !finding.fix_branch.empty()) ++fix_successes;
    }
    if (!finding.session_id.empty() && updated_in_period) ++fix_attempts;
    if (finding.status == "regressed" && updated_in_period) ++stats.regressions_in_period;
  }
  if (stats.resolved_in_period > 0) {
    // Whole seconds, rounded down: 100 seconds over 3 findings give 33.
    stats.mttr_secs = resolve_seconds / static_cast<std::int64_t>(stats.resolved_in_period);
  }
  if (fix_attempts > 0) {
    stats.fix_success_rate =
        finite_or_none(std::min(1.0, static_cast<double>(fix_successes) / static_cast<double>(fix_attempts)));
  }

  QZ_TRY(auto runs, monitor::list_monitor_runs(database, project_path, since, until, std::nullopt));
  std::int64_t sources_total = 0;
  std::int64_t sources_failed = 0;
  for (const auto& run : runs) {
    sources_total += run.sources_total;
    sources_failed += run.sources_failed;
  }
  // Without a source in the period there is no ratio to take, so neither the scan health nor the
  // score is set.
  if (sources_total > 0) {
    const double scan_health = static_cast<double>(sources_total - sources_failed) / static_cast<double>(sources_total);
    stats.scan_health = finite_or_none(scan_health);
    const double critical_share =
        stats.open == 0 ? 0.0
                        : std::min(1.0, static_cast<double>(stats.open_critical) / static_cast<double>(stats.open));
    // No fix attempt counts as a full fix term. With 1 of 10 sources failed, 1 of 4 open findings
    // critical and no attempts, the score is 100 × (0.45 + 0.225 + 0.2) = 87.5.
    stats.health_score =
        finite_or_none(health_score(scan_health, critical_share, stats.fix_success_rate.value_or(1.0)));
  }
  return stats;
}

}  // namespace qz::monitor
