/*
 * Follows approvals through the store: requested, listed, resolved, read back for native
 * confirmation and spent by a command gate. A free-form question becomes a new row each time,
 * while a tool request is bound to a step, attempt, snapshot, command, folder and timeout, and its
 * repeat finds the stored row. The folders exist on disk because the working directory is resolved
 * there before it is compared. Once approved, a tool request lets its exact command be reserved
 * for one execution, and later calls are answered from that execution's state.
 */
#include "orchestration/store/approval_requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "orchestration/store/command_gate_authorization.hpp"
#include "orchestration/store/native_approval_read.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasErrorContaining;
using ::qz::testing::IsOk;

// Run r of a schema-version-2 plan with a standalone command gate "solo",
// whose command may run only in the closed session worktree "Gate-WT" made
// from the run's project.
class ApprovalRequests : public testing::StoreDatabase {
 protected:
  ApprovalRequests() {
    for (const char* folder : {"project", "Gate-WT"}) std::filesystem::create_directory(dir_.path() / folder);
    // The resolved forms go into the database, since a requested cwd is resolved before it is
    // compared; a temporary directory behind a symlink would otherwise not match.
    project_ = std::filesystem::canonical(dir_.path() / "project").string();
    worktree_ = std::filesystem::canonical(dir_.path() / "Gate-WT").string();
    // The command "make" and the timeout of 5 have to agree with tool() below, and the empty edge
    // list leaves the gate without neighbours.
    seed_run("r", "running",
             R"({"schemaVersion":2,"nodes":[{"id":"solo","kind":"command_gate","command":"make","timeoutMs":5,)"
             R"("workspace":{"access":"read_only"}}],"definitionSnapshot":{"edges":[]}})");
    sql("UPDATE orchestration_runs SET project_path = '" + project_ + "'");
    seed_attempt("r", "solo", 1, "running", ", budget_admitted_at", ", 1");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES ('s1', "
        "'n', '" +
        project_ + "', 'closed', 'now', 'worktree', '" + worktree_ + "')");
  }

  // Names no step, attempt or binding, so the request belongs to the run as a whole.
  RequestOrchestrationApprovalInput free_form() {
    RequestOrchestrationApprovalInput in;
    in.run_id = "r";
    in.kind = "question";
    in.prompt = "Go on?";
    return in;
  }
  // Fills in the whole binding, which makes it a valid base: the refusal cases each spoil one part
  // of it.
  RequestOrchestrationApprovalInput tool() {
    RequestOrchestrationApprovalInput in = free_form();
    // The blanks here and around the cwd are deliberate; the stored approval is expected without
    // them.
    in.kind = "  tool";
    in.step_id = "solo";
    in.attempt = 1;
    in.snapshot_sha = "abc";
    in.binding_key = "solo";
    in.command = "make";
    in.cwd = " " + worktree_ + " ";
    in.timeout_ms = 5;
    return in;
  }
  Result<RequestedApproval> request(const RequestOrchestrationApprovalInput& in) {
    return request_orchestration_approval(*database_, in, clock_);
  }
  Result<ResolvedApproval> resolve(std::string id, bool approved, std::optional<std::string> note = std::nullopt,
                                   std::optional<std::string> decided_by = std::nullopt) {
    // The input takes decided_by before note, the reverse of this helper's parameters. Both are
    // optional strings, so a mix-up would still compile.
    return resolve_orchestration_approval(*database_, {std::move(id), approved, std::move(decided_by), std::move(note)},
                                          clock_);
  }

  std::string project_;
  std::string worktree_;
};

TEST_F(ApprovalRequests, FreeFormRequestsAreNewRowsEachTime) {
  auto first = request(free_form());
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->event.has_value());
  // The payload is compared as text, which fixes the order of its keys and requires unset fields
  // to appear as explicit nulls. The id is generated and has to be spliced in.
  EXPECT_EQ(json::to_string(first->event->payload),
            R"({"approvalId":")" + first->approval.id +
                R"(","kind":"question","attempt":null,"snapshotSha":null,"bindingKey":null,"requestHash":null})");
  auto second = request(free_form());
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(second->approval.id, first->approval.id);
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_approvals"), "2");
}

TEST_F(ApprovalRequests, IdenticalBoundRequestAnswersTheStoredApprovalEvenAfterRejection) {
  auto first = request(tool());
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->approval.kind, "tool");
  EXPECT_EQ(first->approval.cwd, worktree_);
  ASSERT_TRUE(first->approval.request_hash.has_value());
  EXPECT_EQ(first->approval.request_hash->size(), 64U);
  // Rejecting first shows that asking again does not reopen the question: the repeat gets the same
  // row, still rejected, and no event.
  ASSERT_THAT(resolve(first->approval.id, false), IsOk());
  auto again = request(tool());
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(again->event.has_value());
  EXPECT_EQ(again->approval.id, first->approval.id);
  EXPECT_EQ(again->approval.status, "rejected");
  // Entries read as sequence, type and step. The repeated request would show up as a third entry
  // if it wrote anything.
  EXPECT_EQ(event_log("r"), "1:approval.requested:solo 2:approval.resolved:solo");
}

// The cwd is compared as the bytes of its real path: a letter-case variant
// names another directory, which does not exist here.
TEST_F(ApprovalRequests, CwdIsNeverFoldedAndIsResolvedBeforeTheLock) {
  auto variant = tool();
  variant.cwd = (dir_.path() / "gate-wt").string();
  EXPECT_THAT(request(variant),
              HasErrorContaining("Invalid orchestration request: cannot canonicalize approval cwd: "));
  // The same error after this call shows that the path is resolved before the lock is taken.
  poison();
  EXPECT_THAT(request(variant), HasErrorContaining("cannot canonicalize approval cwd: "));
}

TEST_F(ApprovalRequests, RequestRefusals) {
  struct Case {
    // Applied to a fresh tool request, so each case differs from a valid one in a single field.
    std::function<void(RequestOrchestrationApprovalInput&)> change;
    std::string message;
  };
  // The large timeout is 2^63, one more than a signed 64-bit integer can hold, and is refused
  // instead of wrapping to a negative number. Attempt 2 is called stale although it is ahead of
  // the latest, 1, so a higher number does not help.
  const std::vector<Case> cases = {
      {[](auto& in) { in.attempt = 0; }, "approval attempt must be positive"},
      {[](auto& in) { in.step_id.reset(); }, "stepId is required when approval attempt is provided"},
      {[](auto& in) { in.timeout_ms = 0; }, "timeoutMs must be positive when provided"},
      {[](auto& in) { in.timeout_ms = 9223372036854775808ULL; }, "timeoutMs exceeds the durable integer range"},
      {[](auto& in) { in.binding_key.reset(); }, "bindingKey is required when command, cwd, or timeoutMs is provided"},
      {[](auto& in) { in.snapshot_sha.reset(); },
       "tool approvals require bindingKey, snapshotSha, command, cwd, and timeoutMs"},
      {[](auto& in) { in.attempt = 2; }, "approval attempt 2 is stale for step solo; latest attempt is 1"},
  };
  for (const Case& c : cases) {
    auto in = tool();
    c.change(in);
    EXPECT_THAT(request(in), HasErrorContaining(std::string(kRefused) + c.message)) << c.message;
  }
  // A binding key alone turns a free-form question into a bound request, which then lacks its step
  // and attempt.
  auto run_scoped = free_form();
  run_scoped.binding_key = "solo";
  EXPECT_THAT(request(run_scoped), HasError(std::string(kRefused) + "bound approvals require stepId and attempt"));
  sql("UPDATE orchestration_runs SET status = 'succeeded'");
  EXPECT_THAT(request(free_form()), HasError(std::string(kRefused) + "a terminal run cannot request approval"));
  // Counts over the whole test: none of the refused requests left a row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_approvals"), "0");
}

TEST_F(ApprovalRequests, DecisionsRecordWhoDecidedAsGivenOnceAndCheckTheRunFirst) {
  auto asked = request(free_form());
  ASSERT_THAT(asked, IsOk());
  auto decided = resolve(asked->approval.id, true, "fine by me", "reviewer");
  ASSERT_THAT(decided, IsOk());
  EXPECT_EQ(decided->approval.status, "approved");
  EXPECT_EQ(decided->approval.decided_by, "reviewer");
  EXPECT_EQ(decided->approval.note, "fine by me");
  // The event carries the decision but neither the decider nor the note; those are kept on the
  // approval.
  EXPECT_EQ(json::to_string(decided->event.payload),
            R"({"approvalId":")" + asked->approval.id + R"(","status":"approved","attempt":null,"snapshotSha":null})");
  EXPECT_THAT(resolve(asked->approval.id, false),
              HasError(std::string(kRefused) + "approval " + asked->approval.id + " was already approved"));
  // The approval is already decided, yet the message now speaks of the run, so the run's state is
  // checked before the approval's.
  sql("UPDATE orchestration_runs SET status = 'cancelled'");
  EXPECT_THAT(resolve(asked->approval.id, false), HasError(std::string(kRefused) + "approval " + asked->approval.id +
                                                           " cannot be resolved after run became cancelled"));
  EXPECT_THAT(resolve("  ", true), HasError(std::string(kRefused) + "approvalId must not be empty"));
}

TEST_F(ApprovalRequests, ListingOrdersByRequestTimeThenId) {
  // Inserted as c, a, b and expected as abc. That order comes out when the three share one request
  // time and the id breaks the tie; with later times for later requests it would be cab.
  for (const char* id : {"c", "a", "b"}) {
    auto in = free_form();
    in.id = id;
    ASSERT_THAT(request(in), IsOk());
  }
  auto listed = list_orchestration_approvals(*database_, "r");
  ASSERT_THAT(listed, IsOk());
  std::string ids;
  for (const auto& a : *listed) ids += a.id;
  EXPECT_EQ(ids, "abc");
}

TEST_F(ApprovalRequests, NativeReadReverifiesAndWritesNothing) {
  auto asked = request(tool());
  ASSERT_THAT(asked, IsOk());
  const std::string id = asked->approval.id;
  // A paused run does not stand in the way of reading an approval for confirmation.
  sql("UPDATE orchestration_runs SET status = 'paused'");
  auto first = read_native_approval(*database_, id);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->project_path, project_);
  EXPECT_EQ(first->source_branch, std::nullopt);
  auto second = read_native_approval(*database_, id);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(*first == *second);

  // Accepted while the run is paused, but not bound to a step, which a native confirmation needs.
  auto loose = request(free_form());
  ASSERT_THAT(loose, IsOk());
  EXPECT_THAT(read_native_approval(*database_, loose->approval.id),
              HasError(std::string(kRefused) + "native approval is missing stepId"));
  sql("UPDATE orchestration_runs SET status = 'failed'");
  EXPECT_THAT(read_native_approval(*database_, id),
              HasError(std::string(kRefused) + "approval " + id + " cannot be confirmed after run became failed"));
  // The run is still failed, but the message is about the rejection: the approval's status is
  // looked at before the run's.
  sql("UPDATE orchestration_approvals SET status = 'rejected' WHERE id = '" + id + "'");
  EXPECT_THAT(read_native_approval(*database_, id),
              HasError(std::string(kRefused) + "approval " + id + " is rejected, not pending"));
  // The two requests account for both numbers; the reads added no event.
  EXPECT_EQ(text("SELECT last_event_seq FROM orchestration_runs"), "2");
}

TEST_F(ApprovalRequests, CommandGateSpendsAnApprovedGrantOnce) {
  auto asked = request(tool());
  ASSERT_THAT(asked, IsOk());
  const std::string id = asked->approval.id;
  // Repeats the approved binding field by field. The trailing "/." still resolves to the approved
  // worktree, so it does not count as a different folder.
  CommandGateRequest gate{"r", "solo", 1, "solo", "abc", id, worktree_ + "/.", "make", 5, "x-1"};
  auto authorize = [&](const CommandGateRequest& g) { return authorize_command_gate(*database_, g, clock_); };
  EXPECT_THAT(authorize(gate), HasError(std::string(kRefused) + "approval " + id + " is pending, not approved"));
  ASSERT_THAT(
      resolve_orchestration_approval(*database_, {id, true, "user", {}}, clock_),
      IsOk());

  // A letter-case variant of the approved directory is another directory.
  std::filesystem::create_directory(dir_.path() / "gate-wt");
  // The folder now exists, so unlike in the earlier cwd test the path can be resolved and the
  // refusal is about the mismatch.
  auto folded = gate;
  folded.cwd = (dir_.path() / "gate-wt").string();
  EXPECT_THAT(authorize(folded), HasErrorContaining(std::string(kRefused)));
  // One changed letter in the snapshot is enough to put the request outside the grant.
  auto other_snapshot = gate;
  other_snapshot.snapshot_sha = "abd";
  EXPECT_THAT(authorize(other_snapshot), HasError(std::string(kRefused) + "approval " + id +
                                                  " does not authorize this exact command gate request"));

  // The two alternatives tell the caller what to do: a string, the approval's request hash, means
  // the execution is now reserved, while a stored result means there is nothing left to run.
  auto reserved = authorize(gate);
  ASSERT_THAT(reserved, IsOk());
  ASSERT_TRUE(std::holds_alternative<std::string>(*reserved));
  EXPECT_EQ(std::get<std::string>(*reserved), asked->approval.request_hash);
  // Even the identical request, with the same execution id, cannot reserve again while the first
  // execution is open.
  EXPECT_THAT(authorize(gate), HasError(std::string(kRefused) +
                                        "command grant has an unfinished execution; recovery must settle it before "
                                        "retry"));
  // A failure uses up the grant as well. No error text was stored with it, hence the "unknown
  // execution failure" in the message.
  sql("UPDATE orchestration_command_executions SET status = 'failed'");
  EXPECT_THAT(authorize(gate), HasError(std::string(kRefused) +
                                        "command grant was already consumed by a failed execution: unknown execution "
                                        "failure"));
  // The result has no exit code, which must come back as an absent value and not as zero.
  sql(R"(UPDATE orchestration_command_executions SET status = 'completed', result_json = '{"executionId":"x-1",)"
      R"("success":true,"stdout":"ok","stderr":"","durationMs":3,"timedOut":false,"cancelled":false}')");
  auto replayed = authorize(gate);
  ASSERT_THAT(replayed, IsOk());
  ASSERT_TRUE(std::holds_alternative<StoredCommandGateResult>(*replayed));
  auto stored = json::decode_text<OrchestrationCommandGateResult>(std::get<StoredCommandGateResult>(*replayed).json_text);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->stdout_text, "ok");
  EXPECT_EQ(stored->exit_code, std::nullopt);
  // Reservation, refusals and replay together left a single execution row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_command_executions"), "1");
  EXPECT_EQ(text("SELECT decided_by FROM orchestration_approvals"), "user");

  // A finished result is not replayed either once the run has stopped running.
  sql("UPDATE orchestration_runs SET status = 'paused'");
  EXPECT_THAT(authorize(gate), HasErrorContaining(std::string(kRefused) + "command gate requires a running run"));
  // The run is still paused, but the blank id is reported, so the input is checked before the
  // run's state.
  gate.execution_id = "  ";
  EXPECT_THAT(authorize(gate), HasError(std::string(kRefused) + "executionId must not be empty"));
}

}  // namespace
}  // namespace qz::orchestration
