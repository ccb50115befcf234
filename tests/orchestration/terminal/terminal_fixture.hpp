#pragma once
// Run r1 of a schema-version-2 plan on a real database, with helpers that
// store step attempts and agent terminal attestations and run an operation
// inside a caller's immediate transaction, as the store does.

#include <cstdint>
#include <string>
#include <string_view>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration::testing {

class TerminalDatabase : public RecordsDatabase {
 protected:
  static constexpr std::string_view kPlan =
      R"({"schemaVersion":2,"nodes":[)"
      R"({"id":"reader","kind":"agent_task","workspace":{"access":"read_only"}},)"
      R"({"id":"writer","kind":"agent_task","workspace":{"access":"write","writeScope":["src"]}},)"
      R"({"id":"check","kind":"command_gate","command":"make test"},)"
      R"({"id":"odd","kind":"mystery"},{"id":"bare"},{"id":"loose","kind":"agent_task"}]})";

  TerminalDatabase() { seed_run("r1"); }

  OrchestrationRun run() const {
    OrchestrationRun record;
    record.id = "r1";
    record.status = OrchestrationRunStatus::kRunning;
    record.plan = *json::parse(kPlan);
    return record;
  }

  // Stores attempt `number` of `node` ("<node>-<number>") and reads it back
  // as the store would; `columns`/`values` set further columns.
  OrchestrationStepAttempt attempt(std::string_view node, int number, std::string_view status,
                                   std::string_view columns = "", std::string_view values = "") {
    const std::string id = std::string(node) + "-" + std::to_string(number);
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at" +
        std::string(columns) + ") VALUES ('" + id + "', 'r1', '" + std::string(node) + "', " + std::to_string(number) +
        ", '" + std::string(status) + "', 1, 1" + std::string(values) + ")");
    return read(node, number);
  }

  OrchestrationStepAttempt read(std::string_view node, int number) {
    auto stored = read_step_attempt(*connection_, "r1", node, {true, number});
    EXPECT_TRUE(stored.has_value());
    return stored.has_value() ? *stored : OrchestrationStepAttempt{};
  }

  // An attestation of attempt `number` of `node` for session `session`; `tail` is
  // the SQL text of the remaining values: outcome, output_json,
  // error_message, cost_usd, cost_usd_known, input_tokens, output_tokens.
  void attest(std::string_view node, std::string_view session, std::string_view tail, int number = 1) {
    sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES "
        "('r1', '" +
        std::string(node) + "', " + std::to_string(number) + ", '" + std::string(session) + "', " + std::string(tail) +
        ", 5)");
  }

 public:  // case tables build their rows through these
  // Gate rows of attempt `number` of `gate_step`.
  // `result` and `error` are SQL texts (NULL or a quoted literal).
  void command(int number, std::string_view hash, std::string_view binding, std::string_view status,
               std::string_view result, std::string_view error, int created_at) {
    const std::string h(hash);
    sql("INSERT INTO orchestration_approvals (id, run_id, kind, prompt, status, requested_at) VALUES ('grant-" + h +
        "', 'r1', 'command', 'p', 'approved', 1)");
    sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
        "binding_key, execution_id, status, result_json, error_message, created_at) VALUES ('" +
        h + "', 'grant-" + h + "', 'r1', '" + gate_step + "', " + std::to_string(number) + ", '" +
        std::string(binding) + "', 'x-" + h + "', '" + std::string(status) + "', " + std::string(result) + ", " +
        std::string(error) + ", " + std::to_string(created_at) + ")");
  }
  void review(int number, std::string_view id, std::string_view gate, std::string_view target, std::string_view status,
              std::string_view result, std::string_view error, std::string_view dispatched, int created_at) {
    sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
        "source_sha, target_sha, target_branch, status, result_json, error_message, dispatched_at, created_at) "
        "VALUES ('" +
        std::string(id) + "', 'r1', '" + gate_step + "', " + std::to_string(number) + ", '" + std::string(gate) +
        "', 's-" + std::string(id) + "', 'src', '" + std::string(target) + "', 'main', '" + std::string(status) +
        "', " + std::string(result) + ", " + std::string(error) + ", " + std::string(dispatched) + ", " +
        std::to_string(created_at) + ")");
  }
  void approval(int number, std::string_view id, std::string_view snapshot, std::string_view status,
                std::string_view note, int requested_at) {
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, snapshot_sha, prompt, "
        "status, note, requested_at) VALUES ('" +
        std::string(id) + "', 'r1', '" + gate_step + "', " + std::to_string(number) + ", 'merge', 'b', '" +
        std::string(snapshot) + "', 'p', '" + std::string(status) + "', " + std::string(note) + ", " +
        std::to_string(requested_at) + ")");
  }
  std::string gate_step = "check";

 protected:
  // Runs `operation` inside an immediate transaction, committed only when it
  // succeeds: an operation that began or ended a transaction itself fails.
  template <class F>
  auto in_transaction(F&& operation) {
    auto tx = storage::Transaction::begin(*connection_, storage::Transaction::Mode::kImmediate);
    EXPECT_TRUE(tx.has_value());
    auto result = operation(*connection_);
    if (result.has_value()) {
      EXPECT_TRUE(tx->commit().has_value());
    } else {
      tx->rollback();
    }
    return result;
  }

  std::string text_of(std::string_view query) {
    auto value = connection_->query_value<std::string>(query);
    EXPECT_TRUE(value.has_value() && value->has_value());
    return value.has_value() ? value->value_or("") : "";
  }
};

}  // namespace qz::orchestration::testing
