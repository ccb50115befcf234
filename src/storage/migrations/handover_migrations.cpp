// Handover lineage and handover-run migrations: the lineage checkpoint bound,
// the workspace-key and recovery-snapshot columns, the three guarded rebuilds
// of handover_runs, the ownership heal and the duplicate-active-run clean-up.
#include "storage/migrations/migration_steps_internal.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/handover_ownership.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::migration {

namespace handover_migrations_detail {

constexpr const char* kHandoverLogTarget = "quillarbor_lib::storage::database";

constexpr std::string_view kLineageDefinitionProbe =
    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'handover_lineage'";
constexpr std::string_view kRunsDefinitionProbe =
    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'handover_runs'";

// The lineage in its current shape, with the wider checkpoint bound.
std::string widen_lineage_batch() {
  return fmt::format(R"sql(
BEGIN IMMEDIATE;
ALTER TABLE handover_lineage RENAME TO handover_lineage_legacy_2_mib;
DROP INDEX IF EXISTS idx_handover_lineage_source;
CREATE TABLE handover_lineage ({columns});
INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, source_model,
                              checkpoint_content, created_at)
  SELECT target_session_id, source_session_id, source_provider, source_model, checkpoint_content, created_at
  FROM handover_lineage_legacy_2_mib;
DROP TABLE handover_lineage_legacy_2_mib;
{index}
COMMIT;
)sql",
                     fmt::arg("columns", schema::kHandoverLineageColumns),
                     fmt::arg("index", schema::kCreateHandoverLineageIndex));
}

constexpr std::array<std::string_view, 2> kHandoverRunColumns = {
    "ALTER TABLE handover_runs ADD COLUMN source_workspace_key TEXT",
    "ALTER TABLE handover_runs ADD COLUMN recovery_snapshot TEXT "
    "CHECK (recovery_snapshot IS NULL OR length(CAST(recovery_snapshot AS BLOB)) <= 524288)",
};

constexpr std::string_view kSeedWorkspaceKeys =
    "UPDATE handover_runs SET source_workspace_key = source_workspace_path "
    "WHERE source_workspace_key IS NULL OR length(trim(source_workspace_key)) = 0";

constexpr std::string_view kProvidersWithoutGrok = "'claude_code', 'codex', 'opencode'";
constexpr std::string_view kProvidersWithGrok = "'claude_code', 'codex', 'opencode', 'grok'";

// The columns of handover_runs as a rebuild creates them: the current list,
// with the providers that the rebuild's release allowed.
std::string handover_runs_columns(std::string_view providers) {
  std::string columns(schema::kHandoverRunsColumns);
  const std::size_t at = columns.find(kProvidersWithGrok);
  if (at == std::string::npos) QZ_PANIC("handover_runs columns without the provider list");
  columns.replace(at, kProvidersWithGrok.size(), providers);
  return columns;
}

// One rebuild of handover_runs into `legacy_name`. `data_fix` runs on the old
// table first; `key_copy` is the expression copied into source_workspace_key.
// The ownership indexes are not created here: a later step of the run does,
// after the heal and the duplicate clean-up.
std::string handover_runs_rebuild(std::string_view legacy_name, std::string_view providers,
                                  std::string_view data_fix, std::string_view key_copy) {
  return fmt::format(R"sql(
BEGIN IMMEDIATE;
{data_fix}
ALTER TABLE handover_runs RENAME TO {legacy};
DROP INDEX IF EXISTS idx_handover_runs_active_source;
DROP INDEX IF EXISTS idx_handover_runs_active_workspace;
DROP INDEX IF EXISTS idx_handover_runs_active;
CREATE TABLE handover_runs ({columns});
INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, source_workspace_key,
                           source_branch, target_provider, phase, status, recovery_snapshot, created_at, updated_at)
  SELECT run_id, source_session_id, target_session_id, source_workspace_path, {key_copy},
         source_branch, target_provider, phase, status, recovery_snapshot, created_at, updated_at
  FROM {legacy};
DROP TABLE {legacy};
COMMIT;
)sql",
                     fmt::arg("data_fix", data_fix), fmt::arg("legacy", legacy_name),
                     fmt::arg("columns", handover_runs_columns(providers)), fmt::arg("key_copy", key_copy));
}

// The conditions of the three rebuilds: each new definition no longer
// matches its own condition, so each runs at most once per file.
bool has_opencode_only_completion_check(const std::string& definition) {
  return contains_compacted(definition, "check(status!='completed'ortarget_provider='opencode')");
}
bool lacks_verified_phase(const std::string& definition) {
  return !contains_lowercase(definition, "target_verified");
}
bool lacks_grok_provider(const std::string& definition) { return !contains_lowercase(definition, "'grok'"); }

struct HandoverRunRebuild {
  std::string_view probe_lead;
  bool (*needed)(const std::string& definition);
  std::string_view legacy_name;
  std::string_view providers;
  std::string_view data_fix;
  std::string_view key_copy;
  std::string_view rebuild_lead;
};

constexpr std::array<HandoverRunRebuild, 3> kHandoverRunRebuilds = {{
    {"Failed to inspect handover run schema: ", has_opencode_only_completion_check,
     "handover_runs_legacy_completion_check", kProvidersWithoutGrok, "",
     "COALESCE(source_workspace_key, source_workspace_path)", "Failed to allow interactive handover completion: "},
    {"Failed to reinspect handover run schema: ", lacks_verified_phase, "handover_runs_legacy_phase",
     kProvidersWithoutGrok, kSeedWorkspaceKeys, "source_workspace_key",
     "Failed to migrate verified handover ownership: "},
    {"Failed to inspect handover provider constraint: ", lacks_grok_provider, "handover_runs_legacy_provider_check",
     kProvidersWithGrok, "", "source_workspace_key", "Failed to widen the handover provider constraint: "},
}};

// Within one batch: fail every active run that shares its source session with
// another active run, then (over what is still active) its workspace key. No
// run of such a group survives: which one was the rightful owner is unknown.
constexpr std::string_view kFailDuplicateActiveRuns = R"sql(
UPDATE handover_runs SET status = 'failed', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE status = 'active' AND source_session_id IN (
  SELECT source_session_id FROM handover_runs WHERE status = 'active'
  GROUP BY source_session_id HAVING COUNT(*) > 1);
UPDATE handover_runs SET status = 'failed', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE status = 'active' AND source_workspace_key IN (
  SELECT source_workspace_key FROM handover_runs WHERE status = 'active'
  GROUP BY source_workspace_key HAVING COUNT(*) > 1);
)sql";

}  // namespace handover_migrations_detail

Result<void> widen_handover_lineage_checkpoint_boundary(Connection& connection) {
  using namespace handover_migrations_detail;
  QZ_TRY(std::optional<std::string> definition,
         with_context(read_table_definition(connection, kLineageDefinitionProbe),
                      "Failed to inspect handover lineage schema: "));
  if (!definition.has_value() || !contains_raw(*definition, "2097152")) return {};
  return run_rebuild(connection, widen_lineage_batch(), "Failed to widen handover lineage checkpoint boundary: ");
}

Result<void> add_handover_run_columns(Connection& connection) {
  run_each_ignored(connection, handover_migrations_detail::kHandoverRunColumns);
  return {};
}

Result<void> seed_handover_workspace_keys(Connection& connection) {
  return run_fatal(connection, handover_migrations_detail::kSeedWorkspaceKeys,
                   "Failed to seed handover workspace keys: ");
}

Result<void> rebuild_handover_run_constraints(Connection& connection) {
  using namespace handover_migrations_detail;
  // Each rebuild reads the definition afresh: the one before may have
  // replaced it.
  for (const HandoverRunRebuild& rebuild : kHandoverRunRebuilds) {
    QZ_TRY(std::optional<std::string> definition,
           with_context(read_table_definition(connection, kRunsDefinitionProbe), rebuild.probe_lead));
    if (!definition.has_value() || !rebuild.needed(*definition)) continue;
    std::string data_fix = rebuild.data_fix.empty() ? std::string() : std::string(rebuild.data_fix) + ";";
    QZ_TRY_VOID(run_rebuild(connection,
                            handover_runs_rebuild(rebuild.legacy_name, rebuild.providers, data_fix, rebuild.key_copy),
                            rebuild.rebuild_lead));
  }
  return {};
}

Result<void> heal_abandoned_handover_ownership(Connection& connection) {
  using handover_migrations_detail::kHandoverLogTarget;
  auto released = release_abandoned_handover_ownership(connection, 24);
  if (!released.has_value()) {
    QZ_LOG_ERROR(kHandoverLogTarget, "[ownership-heal] could not release abandoned locks: {}",
                 released.error().display());
    return {};
  }
  for (const AbandonedHandoverLock& lock : *released) {
    QZ_LOG_WARN(kHandoverLogTarget,
                "[ownership-heal] released abandoned {} handover lock run={} source_session={} workspace={} "
                "(idle since {}){}",
                lock.status, lock.run_id, lock.source_session_id, lock.source_workspace_path, lock.updated_at,
                lock.blocked_restore ? " \u2014 this session can be restored again" : "");
  }
  if (!released->empty()) {
    QZ_LOG_WARN(kHandoverLogTarget,
                "[ownership-heal] released {} abandoned workspace-ownership lock(s); archived in handover_runs_released",
                released->size());
  }
  return {};
}

Result<void> fail_duplicate_active_handover_runs(Connection& connection) {
  return run_fatal(connection, handover_migrations_detail::kFailDuplicateActiveRuns,
                   "Failed to enforce handover ownership indexes: ");
}

}  // namespace qz::storage::migration
