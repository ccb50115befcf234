/*
 * Exercises the database evidence that decides whether a command gate has ended. The tests seed a
 * run, its attempts and an approval, insert one execution row, then rewrite that row to reach each
 * state. Reading returns the row as it stands; proving also compares its owner and may change a
 * reserved row to failed before judging it. The final test covers the JSON form of the result,
 * which a completed row must carry in readable form.
 */
#include "orchestration/gates/durable_gate_proof.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "orchestration/records/command_gate_result.hpp"
#include "../store/store_fixture.hpp"

namespace qz::orchestration {
namespace {

class DurableGateProofTest : public testing::StoreDatabase {};

TEST_F(DurableGateProofTest, ReadsTheRowByExecutionIdAndTellsAbsenceFromFailure) {
  seed_run("r", "running");
  seed_attempt("r", "s", 1, "running");
  seed_pending_approval("r", "a1", "s", 1);
  sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
      "binding_key, execution_id, status, created_at) VALUES ('h1', 'a1', 'r', 's', 1, 'gate', 'e1', 'reserved', 5)");

  const auto reserved = read_durable_command_gate_proof(*database_, "e1").value();
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->request_hash, "h1");
  EXPECT_EQ(reserved->status, "reserved");
  EXPECT_EQ(reserved->attempt, 1);
  EXPECT_EQ(reserved->result_json, std::nullopt);
  EXPECT_EQ(reserved->completed_at, std::nullopt);
  // An unknown id gives a successful read with no value, so callers can tell a missing row from a
  // database that could not be read.
  EXPECT_EQ(read_durable_command_gate_proof(*database_, "never").value(), std::nullopt);

  // The statement has no WHERE clause because the test inserted just one execution row.
  sql("UPDATE orchestration_command_executions SET status = 'failed', error_message = 'lost', completed_at = 9");
  const auto failed = read_durable_command_gate_proof(*database_, "e1").value();
  EXPECT_EQ(failed->error_message, "lost");
  EXPECT_EQ(failed->completed_at, 9);

  // A column of another SQL type fails the read instead of passing as text.
  sql("UPDATE orchestration_command_executions SET completed_at = 'soon'");
  const auto odd = read_durable_command_gate_proof(*database_, "e1");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().rfind("Cannot read exact durable command gate proof: ", 0), 0u) << odd.error();

  // Poisoning comes last, because reads after it report the database as unavailable.
  poison();
  EXPECT_EQ(read_durable_command_gate_proof(*database_, "e1").error(),
            "Command gate durable proof database is unavailable");
}

// A retained gate leaves the registry only on a row of its own owner that
// has ended; a reservation of its owner is failed as interrupted first.
TEST_F(DurableGateProofTest, TheProofHoldsTheRowToItsOwnerAndToAnEnd) {
  seed_run("r", "running");
  seed_attempt("r", "s", 1, "running");
  seed_attempt("r", "t", 1, "running");
  seed_pending_approval("r", "a1", "s", 1);
  // The row names step t although its approval and the owner below name step s, so the first proof
  // meets a mismatch in the step alone.
  sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
      "binding_key, execution_id, status, created_at) VALUES ('h1', 'a1', 'r', 't', 1, 'gate', 'e1', 'reserved', 5)");
  const std::optional<CommandGateOwner> owner = CommandGateOwner{"r", "s", 1};
  // Reads the row again on each call, so it shows whether a proof changed the database. The outer
  // value is the result of the read, the inner one the row itself.
  auto status = [&] {
    return read_durable_command_gate_proof(*database_, "e1").value().value().status;
  };

  // Another step's reservation is refused and left as it was.
  EXPECT_EQ(prove_durable_command_terminal(*database_, "e1", owner).error(),
            "Durable command execution owner r/t/1 does not match retained registry owner r/s/1");
  EXPECT_EQ(status(), "reserved");
  // A row exists here, so a missing owner is refused instead of being taken as a match for any
  // owner.
  EXPECT_EQ(prove_durable_command_terminal(*database_, "e1", std::nullopt).error(),
            "A durable command execution cannot be retired by an ownerless registry handle");
  // With no row for the id there is nothing to contradict the owner, and the proof succeeds.
  EXPECT_TRUE(prove_durable_command_terminal(*database_, "never", owner).has_value());

  // Once the step matches, the same call that was refused above turns the reservation into a
  // failure and accepts it as the end.
  sql("UPDATE orchestration_command_executions SET step_id = 's'");
  ASSERT_TRUE(prove_durable_command_terminal(*database_, "e1", owner).has_value());
  const auto failed = read_durable_command_gate_proof(*database_, "e1").value().value();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error_message, "command execution owner was interrupted after its exact process was proven absent");

  struct Case {
    const char* set;
    const char* refusal;  // empty: the row is terminal
  };
  // The cases run in order on one row, and each update changes only the columns it names. The
  // fourth case leaves a valid payload behind, so the fifth clears it, and the sixth and seventh
  // rely on that. A completed row needs a timestamp and a payload that decodes; a failed row needs
  // an error that is more than blanks.
  const Case cases[] = {
      {"status = 'completed', completed_at = NULL", "Durable command execution remains completed without a completion timestamp"},
      {"status = 'completed', result_json = NULL, completed_at = 9", "Completed durable command execution has no result payload"},
      {"status = 'completed', result_json = '{}', completed_at = 9",
       "Completed command result is invalid: missing field `executionId` at line 1 column 2"},
      {"status = 'completed', completed_at = 9, result_json = "
       "'{\"executionId\":\"e1\",\"success\":true,\"stdout\":\"\",\"stderr\":\"\",\"durationMs\":1,"
       "\"timedOut\":false,\"cancelled\":false}'",
       ""},
      {"status = 'failed', result_json = NULL, error_message = '  ', completed_at = 9",
       "Failed durable command execution has no terminal error"},
      {"status = 'failed', error_message = NULL, completed_at = 9", "Failed durable command execution has no terminal error"},
      {"status = 'failed', error_message = 'lost', completed_at = 9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    sql(std::string("UPDATE orchestration_command_executions SET ") + c.set);
    const auto proven = prove_durable_command_terminal(*database_, "e1", owner);
    // Success is mapped to the empty string, so one comparison covers both accepted and refused
    // rows.
    EXPECT_EQ(proven.has_value() ? std::string() : proven.error(), c.refusal);
  }
  // A reservation that claims an end still is one.
  DurableCommandExecution odd{"h1", "r", "s", 1, "reserved", std::nullopt, std::nullopt, 9};
  EXPECT_EQ(check_durable_command_terminal(odd).error(), "Durable command execution is still reserved");
  // Status names are compared with their case: the lower-case form is accepted in the table above,
  // while this one is unsupported.
  odd.status = "Completed";
  EXPECT_EQ(check_durable_command_terminal(odd).error(), "Durable command execution has unsupported status Completed");
}

TEST(CommandGateResultCodec, WritesEveryKeyAndReadsBothForms) {
  // Only two fields are set, so the expected text also pins the defaults: an unset exit code is
  // written as null instead of being left out.
  OrchestrationCommandGateResult none;
  none.execution_id = "e";
  none.duration_ms = 5;
  EXPECT_EQ(json::encode_text(none),
            R"({"executionId":"e","success":false,"exitCode":null,"stdout":"","stderr":"","durationMs":5,)"
            R"("timedOut":false,"cancelled":false})");
  const auto back = json::decode_text<OrchestrationCommandGateResult>(json::encode_text(none));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, none);

  struct Case {
    const char* text;
    bool reads;
  };
  // The array form is positional and takes exactly eight elements, so nine or seven are refused.
  // In the object form exitCode may be missing, but stderr may not. The value 2147483648 is one
  // above the largest signed 32-bit integer, 1.0 is not accepted as an integer, and a repeated key
  // is an error even when the rest is complete.
  const Case cases[] = {
      {R"(["e",true,0,"","",5,false,false])", true},
      {R"(["e",true,0,"","",5,false,false,1])", false},
      {R"(["e",true,0,"","",5,false])", false},
      {R"({"executionId":"e","success":true,"stdout":"","stderr":"","durationMs":5,"timedOut":false,"cancelled":false})",
       true},
      {R"({"executionId":"e","success":true,"exitCode":2147483648,"stdout":"","stderr":"","durationMs":5,)"
       R"("timedOut":false,"cancelled":false})",
       false},
      {R"({"executionId":"e","success":true,"exitCode":1.0,"stdout":"","stderr":"","durationMs":5,)"
       R"("timedOut":false,"cancelled":false})",
       false},
      {R"({"executionId":"e","success":true,"exitCode":0,"stdout":"","durationMs":5,"timedOut":false,"cancelled":false})",
       false},
      {R"({"executionId":"e","executionId":"f","success":true,"stdout":"","stderr":"","durationMs":5,)"
       R"("timedOut":false,"cancelled":false})",
       false},
      {R"("e")", false},
      {"5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only whether the text decodes is compared; the decoded fields are not looked at here.
    EXPECT_EQ(json::decode_text<OrchestrationCommandGateResult>(c.text).has_value(), c.reads);
  }
}

}  // namespace
}  // namespace qz::orchestration
