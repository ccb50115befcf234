#include "preflight/status_store.hpp"

#include "core/time/clock.hpp"
#include "storage/connection.hpp"
#include "storage/sql_error.hpp"
#include "storage/statement.hpp"

namespace qz::preflight {
namespace {

constexpr std::string_view kColumns =
    "project_id, capability_id, catalog_ref, state, last_checked, last_message, last_error, detection_source, "
    "user_acknowledged_optional_skip";

constexpr std::string_view kUpsert = R"sql(
INSERT INTO preflight_capabilities (id, project_id, capability_id, catalog_ref, state, last_checked, last_message,
                                    last_error, detection_source, user_acknowledged_optional_skip, created_at,
                                    updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)
ON CONFLICT (project_id, capability_id) DO UPDATE SET
  catalog_ref = excluded.catalog_ref,
  state = excluded.state,
  last_checked = excluded.last_checked,
  last_message = excluded.last_message,
  last_error = excluded.last_error,
  detection_source = excluded.detection_source,
  user_acknowledged_optional_skip = excluded.user_acknowledged_optional_skip,
  updated_at = excluded.updated_at
)sql";

// The primary key: length-prefixed, so no two pairs share it whatever
// separators either text holds.
std::string row_id(std::string_view project_id, std::string_view capability_id) {
  return std::to_string(project_id.size()) + ":" + std::string(project_id) + ":" + std::string(capability_id);
}

PreflightCapabilityStatus read_row(storage::Statement& row) {
  PreflightCapabilityStatus status;
  status.project_id = row.get<std::string>(0);
  status.capability_id = row.get<std::string>(1);
  status.catalog_ref = row.get<std::optional<std::string>>(2);
  status.state = parse_capability_state(row.get<std::string>(3)).value_or(CapabilityState::kUnknown);
  status.last_checked = row.get<std::int64_t>(4);
  status.message = row.get<std::optional<std::string>>(5);
  status.error = row.get<std::optional<std::string>>(6);
  status.detection_source = row.get<std::optional<std::string>>(7);
  status.user_acknowledged_optional_skip = row.get<std::int64_t>(8) != 0;
  return status;
}

}  // namespace

std::string not_in_manifest(std::string_view capability_id) {
  return "Capability " + std::string(capability_id) + " not in manifest";
}

Result<std::vector<PreflightCapabilityStatus>> list_capability_statuses(storage::Database& database,
                                                                        std::string_view project_id) {
  return database.with_connection(
      [&](storage::Connection& connection) -> Result<std::vector<PreflightCapabilityStatus>> {
        constexpr std::string_view lead = "List preflight capabilities failed: ";
        QZ_TRY(auto statement, with_context(connection.prepare("SELECT " + std::string(kColumns) +
                                                               " FROM preflight_capabilities WHERE project_id = ?1 "
                                                               "ORDER BY capability_id"),
                                            lead));
        QZ_TRY_VOID(with_context(statement.bind_all(project_id), lead));
        std::vector<PreflightCapabilityStatus> rows;
        while (true) {
          QZ_TRY(bool more, with_context(statement.step(), lead));
          if (!more) break;
          rows.push_back(read_row(statement));
        }
        return rows;
      });
}

Result<std::optional<PreflightCapabilityStatus>> get_capability_status(storage::Database& database,
                                                                       std::string_view project_id,
                                                                       std::string_view capability_id) {
  return database.with_connection(
      [&](storage::Connection& connection) -> Result<std::optional<PreflightCapabilityStatus>> {
        constexpr std::string_view lead = "Read preflight capability failed: ";
        QZ_TRY(auto statement, with_context(connection.prepare("SELECT " + std::string(kColumns) +
                                                               " FROM preflight_capabilities WHERE project_id = ?1 "
                                                               "AND capability_id = ?2"),
                                            lead));
        QZ_TRY_VOID(with_context(statement.bind_all(project_id, capability_id), lead));
        QZ_TRY(bool found, with_context(statement.step(), lead));
        if (!found) return std::optional<PreflightCapabilityStatus>();
        return std::optional<PreflightCapabilityStatus>(read_row(statement));
      });
}

Result<void> upsert_capability_status(storage::Database& database, const PreflightCapabilityStatus& status) {
  const std::int64_t now = time::unix_millis();
  const auto state = json::EnumCodec<CapabilityState>::name_of(status.state);
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(with_context(connection.execute(kUpsert, row_id(status.project_id, status.capability_id),
                                                status.project_id, status.capability_id, status.catalog_ref,
                                                std::string(state), status.last_checked, status.message, status.error,
                                                status.detection_source, status.user_acknowledged_optional_skip, now),
                             "Write preflight capability failed: "));
    return {};
  });
}

Result<PreflightCapabilityStatus, std::string> acknowledge_optional_skip(storage::Database& database,
                                                                         const Manifest& manifest,
                                                                         std::string_view project_id,
                                                                         std::string_view capability_id) {
  const ManifestCapability* capability = manifest.find(capability_id);
  if (capability == nullptr) return fail(not_in_manifest(capability_id));
  auto existing = get_capability_status(database, project_id, capability_id);
  if (!existing.has_value()) return fail(existing.error().display());
  PreflightCapabilityStatus status;
  if (*existing) {
    status = std::move(**existing);
  } else {
    status.project_id = std::string(project_id);
    status.capability_id = std::string(capability_id);
    status.catalog_ref = capability->catalog_ref;
    status.state = CapabilityState::kMissing;
    status.last_checked = time::unix_millis();
  }
  status.user_acknowledged_optional_skip = true;
  auto written = upsert_capability_status(database, status);
  if (!written.has_value()) return fail(written.error().display());
  return status;
}

Result<PreflightStatusSummary, std::string> compute_preflight_status(storage::Database& database,
                                                                     std::string_view project_id) {
  auto manifest = load_preflight_manifest(project_id);
  if (!manifest.has_value() && !is_missing_manifest(manifest.error())) return fail(manifest.error());
  auto rows = list_capability_statuses(database, project_id);
  if (!rows.has_value()) return fail(rows.error().display());
  PreflightStatusSummary summary;
  summary.project_id = std::string(project_id);
  summary.all_satisfied = true;
  if (manifest.has_value() && !manifest->capabilities.empty()) {
    for (const auto& capability : manifest->capabilities) {
      if (capability.required && capability.blocks_self_drive) ++summary.blocking_count;
      if (!capability.required) ++summary.optional_count;
    }
    summary.all_satisfied = !rows->empty();
    for (const auto& capability : manifest->capabilities) {
      if (!summary.all_satisfied) break;
      const PreflightCapabilityStatus* row = nullptr;
      for (const auto& candidate : *rows) {
        if (candidate.capability_id == capability.id) {
          row = &candidate;
          break;
        }
      }
      const bool fine = row != nullptr && (row->state == CapabilityState::kSatisfied ||
                                           (!capability.required && !capability.blocks_self_drive) ||
                                           row->user_acknowledged_optional_skip);
      summary.all_satisfied = fine;
    }
  }
  summary.capabilities = std::move(*rows);
  return summary;
}

}  // namespace qz::preflight
