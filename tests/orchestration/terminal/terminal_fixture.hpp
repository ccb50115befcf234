#pragma once
// Run r1 of a schema-version-2 plan on a real database, with helpers that
// store step attempts and agent terminal attestations and run an operation
// inside a caller's immediate transaction, as the store does.

#include <cstdint>
#include <string>
#include <string_view>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/orchestration_run.hpp"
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
