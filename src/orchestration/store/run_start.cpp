/*
 * Starts a run, or answers a repeated start of the same run id with the event of the first one.
 * prepare_start settles whatever needs no database: checks, encoded texts, id, time and folder
 * key. start_orchestration_run then opens one immediate transaction and looks the id up, going to
 * create_run when it is new and to replay_start when it exists. Either way it ends with a
 * "run.created" event, and the run with its steps is read after the commit.
 */
#include "orchestration/store/run_start.hpp"

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_resolution.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/row_reads.hpp"
#include "orchestration/records/store_lock.hpp"
#include "orchestration/records/store_lookups.hpp"
#include "orchestration/store/run_lease.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration {
namespace {

// ?12 is used twice, so a new run has equal created_at and updated_at. The run starts at event
// sequence 0, before create_run appends its first event.
constexpr std::string_view kInsertRunSql =
    "INSERT INTO orchestration_runs (id, definition_id, definition_version, project_path, project_key, objective, "
    "specification, plan_json, policy_json, budget_json, base_sha, status, last_event_seq, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'queued', 0, ?12, ?12)";
// This row is written only for a start that carries a hash; replay_start takes its absence to mean
// the run cannot be replayed.
constexpr std::string_view kInsertStartRequestSql =
    "INSERT INTO orchestration_start_requests (run_id, request_hash, created_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertAttemptSql =
    "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, executor_json, input_json, "
    "output_json, cost_usd_known, created_at, updated_at) VALUES (?1, ?2, ?3, 1, 'pending', ?4, ?5, '{}', 1, ?6, ?6)";

// The start as it stands once everything outside the database is settled.
struct PreparedStart {
  // A reference, not a copy: the request must outlive this struct, which holds because both stay
  // within one start_orchestration_run call.
  const StartOrchestrationRunInput& request;
  std::string project_path;  // trimmed
  std::string objective;     // trimmed
  std::optional<std::string> request_hash;
  std::vector<FrozenNode> nodes;
  std::string plan_text;
  std::string policy_text;
  std::string budget_text;
  std::string run_id;
  std::int64_t now = 0;
  // Kept as an unopened result so that a replay still succeeds when the folder can no longer be
  // resolved; create_run is where a failure surfaces.
  Result<std::string> project_key;  // reported only when a run is created
};

// Each failure here returns before the database is touched. The order decides which error a
// request with several faults reports.
Result<PreparedStart> prepare_start(const StartOrchestrationRunInput& request, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(request.project_path, "projectPath"));
  QZ_TRY_VOID(require_orchestration_field(request.objective, "objective"));
  const std::string path(trim_white_space(request.project_path));
  // Only success or failure counts here. The nodes and the stored plan text below are taken from
  // request.plan itself.
  QZ_TRY_VOID(plan::resolve_plan_v2(
      {request.definition_id, request.objective, request.base_sha, request.plan, request.policy, request.budget},
      path));
  QZ_TRY(std::optional<std::string> hash, validate_start_request_hash(request));
  QZ_TRY(std::vector<FrozenNode> nodes, read_frozen_nodes(request.plan));
  QZ_TRY(std::string plan_text, encode_json_column(request.plan, "plan"));
  QZ_TRY(std::string policy_text, encode_json_column(request.policy, "policy"));
  QZ_TRY(std::string budget_text, encode_json_column(request.budget, "budget"));
  // An id of " r1 " becomes "r1", and a blank one is replaced by a new UUID. A client that sends
  // no id therefore cannot have its retry recognised as a replay: the retry arrives as a different
  // run and meets the lease check.
  const std::string_view client_id = request.id ? trim_white_space(*request.id) : std::string_view();
  std::string run_id = client_id.empty() ? ids::new_uuid_v4() : std::string(client_id);
  const std::int64_t now = time::unix_millis(clock);
  // The folder is resolved here, never under the database lock.
  Result<std::string> key = check_project_path(path);
  // The values are matched to the members by position, so they must follow the order in which
  // PreparedStart declares them.
  return PreparedStart{request,
                       path,
                       std::string(trim_white_space(request.objective)),
                       std::move(hash),
                       std::move(nodes),
                       std::move(plan_text),
                       std::move(policy_text),
                       std::move(budget_text),
                       std::move(run_id),
                       now,
                       std::move(key)};
}

// The definition version the run records, after the plan's snapshot of the
// definition is held against the stored one.
Result<std::optional<std::int64_t>> check_definition(storage::Connection& connection, const PreparedStart& start) {
  // A run without a definition records a null version.
  const std::optional<std::string>& definition_id = start.request.definition_id;
  if (!definition_id) return std::optional<std::int64_t>{};
  auto row = read_definition_plan(connection, *definition_id);
  if (!row) return fail(orchestration_sqlite_error("Read orchestration definition version failed", row.error()));
  if (!row->has_value()) {
    return fail(invalid_orchestration_request(fmt::format("definition {} does not exist", *definition_id)));
  }
  const auto& [version, plan_text] = **row;
  auto stored = json::parse(plan_text);
  if (!stored) return fail(orchestration_json_error("Decode durable orchestration definition failed", stored.error()));
  // Only a plan whose schemaVersion is the unsigned number 2 has its snapshot compared; with the
  // field absent or holding the text "2", the comparison is skipped. The is_u64 test must come
  // first because the read after it is unchecked.
  const json::Value* schema = start.request.plan.find("schemaVersion");
  if (schema != nullptr && schema->is_u64() && schema->unsigned_unchecked() == 2) {
    const json::Value* snapshot = start.request.plan.find("definitionSnapshot");
    // Parsed values are compared rather than texts, so spacing in the stored JSON makes no
    // difference. A missing snapshot is refused like a differing one.
    if (snapshot == nullptr || !(*snapshot == *stored)) {
      return fail(
          invalid_orchestration_request("V2 definitionSnapshot does not match the referenced durable definition"));
    }
  }
  return std::optional<std::int64_t>{version};
}

// Runs inside the caller's transaction and leaves the commit to it. Folder, lease and definition
// are checked before the first insert, and an error at any later step returns before the caller
// reaches its commit.
Result<OrchestrationEvent> create_run(storage::Connection& connection, PreparedStart& start) {
  if (!start.project_key) return fail(std::move(start.project_key).error());
  const std::string& key = *start.project_key;
  // Nothing is excluded, since the new run has no row yet. The immediate transaction keeps another
  // writer from adding a run between this check and the insert.
  QZ_TRY_VOID(check_active_run_lease(connection, key, start.project_path, std::nullopt));
  QZ_TRY(const std::optional<std::int64_t> definition_version, check_definition(connection, start));
  const StartOrchestrationRunInput& request = start.request;
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kInsertRunSql, start.run_id, request.definition_id,
                                       definition_version, start.project_path, key, start.objective,
                                       request.specification, start.plan_text, start.policy_text, start.budget_text,
                                       request.base_sha, start.now),
      "Insert orchestration run failed: "));
  if (start.request_hash) {
    QZ_TRY_VOID(storage::with_context(storage::execute_sql_with_params(connection, kInsertStartRequestSql, start.run_id,
                                                                       *start.request_hash, start.now),
                                      "Record orchestration start idempotency hash failed: "));
  }
  // Each node gets its own row, numbered attempt 1: a plan of three nodes gives three pending
  // attempts, each with a fresh UUID and the same timestamp.
  for (const FrozenNode& node : start.nodes) {
    QZ_TRY(const std::string executor, encode_json_column(node.executor, "node executor"));
    QZ_TRY(const std::string input, encode_json_column(node.input, "node input"));
    QZ_TRY_VOID(
        storage::with_context(storage::execute_sql_with_params(connection, kInsertAttemptSql, ids::new_uuid_v4(),
                                                               start.run_id, node.id, executor, input, start.now),
                              "Insert orchestration step failed: "));
  }
  return append_run_event(connection, start.run_id, std::nullopt, "run.created", json::Object{{"status", "queued"}},
                          start.now);
}

// Writes nothing. It returns the original event only when the stored run is shown to come from the
// same request.
Result<OrchestrationEvent> replay_start(storage::Connection& connection, const PreparedStart& start,
                                        const OrchestrationRun& stored) {
  // Without a hash even an identical request is refused, because a chosen id alone does not show
  // that a retry was meant.
  if (!start.request_hash) {
    return fail(invalid_orchestration_request(
        fmt::format("run {} already exists and this request has no idempotency hash", start.run_id)));
  }
  auto hash = read_start_request_hash(connection, start.run_id);
  if (!hash) return fail(orchestration_sqlite_error("Read orchestration start idempotency hash failed", hash.error()));
  if (!hash->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("run {} predates idempotent start and cannot be replayed", start.run_id)));
  }
  // Equal hashes are not enough: the stored run is also compared with the request, using the
  // trimmed path because that is the form create_run stores.
  if (**hash != *start.request_hash || !same_start_request(stored, start.request, start.project_path)) {
    return fail(invalid_orchestration_request(
        fmt::format("run id {} was already used by a different start request", start.run_id)));
  }
  // A retry receives the first event as stored, with its original sequence and time.
  static const std::string first_event_sql = fmt::format(
      "SELECT {} FROM orchestration_events WHERE run_id = ?1 AND event_type = 'run.created' ORDER BY seq LIMIT 1",
      kEventColumns);
  return storage::with_context(storage::query_one_row(connection, first_event_sql, decode_run_event_row, start.run_id),
                               "Read orchestration start replay event failed: ");
}

}  // namespace

Result<StartedOrchestrationRun> start_orchestration_run(storage::Database& database,
                                                        const StartOrchestrationRunInput& request,
                                                        const time::Clock& clock) {
  QZ_TRY(PreparedStart start, prepare_start(request, clock));
  static const std::string run_sql = fmt::format("SELECT {} FROM orchestration_runs WHERE id = ?1", kRunColumns);
  QZ_TRY(
      OrchestrationEvent event,
      with_store_lock(
          database, kLockOrchestrationDatabase, [&](storage::Connection& connection) -> Result<OrchestrationEvent> {
            // An immediate transaction takes SQLite's write lock at once, so the lookup and the
            // inserts act as one step. Of two starts with the same id, the second waits or fails
            // to begin, and once in it sees the first one's row and goes to the replay.
            QZ_TRY(
                storage::Transaction tx,
                storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                      "Begin orchestration run failed: "));
            QZ_TRY(std::optional<OrchestrationRun> stored,
                   storage::with_context(storage::query_optional_row(connection, run_sql, decode_run_row, start.run_id),
                                         "Check orchestration start replay failed: "));
            if (stored) {
              QZ_TRY(OrchestrationEvent first, replay_start(connection, start, *stored));
              QZ_TRY_VOID(storage::with_context(tx.commit(), "Finish orchestration start replay failed: "));
              return first;
            }
            QZ_TRY(OrchestrationEvent created, create_run(connection, start));
            QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit orchestration run failed: "));
            return created;
          }));
  // Read after the transaction has ended, so the detail can be newer than the event; for a replay
  // the run may have left 'queued' long ago. If this read fails the run exists all the same, and a
  // retry with the same id and hash reaches it through replay_start.
  QZ_TRY(OrchestrationRunWithSteps detail, get_orchestration_run_with_steps(database, start.run_id));
  return StartedOrchestrationRun{std::move(detail), std::move(event)};
}

}  // namespace qz::orchestration
