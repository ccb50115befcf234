/*
 * Checks the time range, caps the row count and hands the query to the store, turning a store
 * error into its display text.
 */
#include "monitor/telemetry/span_listing.hpp"

#include <algorithm>

namespace qz::monitor::telemetry {

Result<std::vector<monitor::TelemetrySpanRow>, std::string> list_project_spans(
    storage::Database& database, const std::optional<std::string>& project_path, std::int64_t since,
    std::int64_t until, std::optional<std::uint32_t> limit) {
  if (since > until) return fail(std::string("since must not be after until"));
  // No limit means the cap: none and 50,000 both give 20,000, while 100 stays 100.
  const std::uint32_t rows = std::min(limit.value_or(kSpanListingCap), kSpanListingCap);
  // Comes after the range check, so a reversed range fails even with a limit of zero.
  if (rows == 0) return std::vector<monitor::TelemetrySpanRow>();
  std::optional<std::string_view> project;
  if (project_path) project = *project_path;
  auto listed = monitor::list_telemetry_spans(database, project, since, until, rows);
  if (!listed) return fail(listed.error().display());
  return std::move(*listed);
}

}  // namespace qz::monitor::telemetry
