/*
 * Checks which approval requests may bind to a step of a frozen plan and when a command gate may
 * still be admitted. The fixture seeds one run, one attempt per plan node and two closed sessions
 * over real folders. The binding tests go through check(), which resolves the workspace paths
 * stored for the step and passes them on together with the plan that run() builds in memory.
 * Attempt states and sessions are read from the database, so a test changes them by SQL between
 * two checks. The gate admission test instead stores the plan in the run row, because that call
 * receives nothing but ids.
 */
#include "orchestration/approvals/approval_binding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/approvals/approval_request_digest.hpp"
#include "orchestration/approvals/command_workspace.hpp"
#include "orchestration/approvals/gate_admission.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Wrapper text in front of a refusal's own words; the tests append the rest, so they pin the whole
// message.
constexpr std::string_view kApprovalRefused = "Database error: Invalid orchestration request: ";

// A writer w before a command gate cg (also fed by the producer p) and an
// approval gate ap before its merge; a standalone command gate solo. The
// project and the session worktrees are real folders.
constexpr std::string_view kApprovalPlan =
    R"({"schemaVersion":2,"policy":{"requireMergeApproval":true},"nodes":[)"
    R"({"id":"w","kind":"agent_task","workspace":{"access":"write"}},{"id":"p","kind":"agent_task"},)"
    R"({"id":"cg","kind":"command_gate","command":"make test","timeoutMs":60000,"workspace":{"access":"read_only"}},)"
    R"({"id":"ap","kind":"approval_gate"},{"id":"m","kind":"merge"},)"
    R"({"id":"solo","kind":"command_gate","command":"make","timeoutMs":5,"workspace":{"access":"read_only"}}],)"
    R"("definitionSnapshot":{"edges":[{"from":"w","to":"cg"},{"from":"p","to":"cg"},{"from":"cg","to":"ap"},)"
    R"({"from":"ap","to":"m"}]}})";

class ApprovalBindingTest : public testing::RecordsDatabase {
 protected:
  // The folders come first, because std::filesystem::canonical throws for a path that does not
  // exist.
  ApprovalBindingTest() {
    for (const char* folder : {"project", "project-wt", "writer-wt", "gate-wt"}) {
      std::filesystem::create_directory(dir_.path() / folder);
    }
    project_ = canonical("project");
    seed_run("r1");
    // The run row must hold the same canonical text that run() puts into the record and session s1
    // names as its project.
    sql("UPDATE orchestration_runs SET project_path = '" + project_ + "'");
    // The producer p has succeeded, so cg starts out ready, and w alone has a worktree of its own.
    for (const char* node : {"w", "p", "cg", "ap", "m", "solo"}) {
      // The quotes belong to the value, so that NULL reaches SQL as a keyword and not as text.
      const std::string worktree = std::string(node) == "w" ? "'" + canonical("writer-wt") + "'" : "NULL";
      sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, worktree_path, created_at, "
          "updated_at) VALUES ('" +
          std::string(node) + "', 'r1', '" + node + "', 1, '" + (std::string(node) == "p" ? "succeeded" : "running") +
          "', " + worktree + ", 1, 1)");
    }
    // The two sessions differ in the checkout they were made from: project-wt comes from the
    // project and fits solo, gate-wt comes from the writer's worktree and fits cg.
    session("s1", project_, canonical("project-wt"), "closed");
    session("s2", canonical("writer-wt"), canonical("gate-wt"), "closed");
  }

  std::string canonical(const char* folder) { return std::filesystem::canonical(dir_.path() / folder).string(); }
  void session(std::string_view id, const std::string& project, const std::string& worktree, std::string_view status) {
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES ('" +
        std::string(id) + "', 'n', '" + project + "', '" + std::string(status) + "', 'now', 'worktree', '" + worktree +
        "')");
  }
  // The policy given here is the record's own and separate from the one inside the plan, which
  // asks for merge approval.
  OrchestrationRun run(std::string_view policy = "{}") const {
    OrchestrationRun record;
    record.id = "r1";
    record.project_path = project_;
    record.status = OrchestrationRunStatus::kRunning;
    record.plan = *json::parse(kApprovalPlan);
    record.policy = *json::parse(policy);
    return record;
  }
  // A tool approval's workspace paths resolved as the store resolves them.
  CommandWorkspacePaths resolved_paths(std::string_view step) {
    // A failed read is reported but does not stop the test; the check then runs with no resolved
    // paths.
    auto texts = read_command_workspace_path_texts(*connection_, "r1", step, 1);
    EXPECT_THAT(texts, IsOk());
    return CommandWorkspacePaths::resolve(texts ? *texts : std::vector<std::string>());
  }
  // Paths set by the caller are kept; otherwise freshly resolved ones are used. The request holds
  // a bare pointer to the local object, so the check has to finish before this method returns.
  Result<void> check(StepApprovalRequest request, std::string_view policy = "{}") {
    const CommandWorkspacePaths paths = resolved_paths(request.step_id);
    if (request.workspace_paths == nullptr) request.workspace_paths = &paths;
    return check_step_approval_binding(*connection_, run(policy), request);
  }
  StepApprovalRequest tool(std::string_view step, std::string_view gate, std::string_view command, std::int64_t timeout,
                           const std::string& cwd) {
    // Kept in the fixture so that a request that refers to the text outlives a temporary argument;
    // the next call to tool() overwrites it.
    cwd_ = cwd;
    return {step, 1, "tool", gate, true, command, cwd_, timeout};
  }

  std::string project_;
  std::string cwd_;
};

TEST_F(ApprovalBindingTest, EachKindBindsOneElementOfThePlan) {
  const std::string refused(kApprovalRefused);
  EXPECT_THAT(check({"ap", 1, "step", "ap"}), IsOk());
  EXPECT_THAT(check({"ap", 1, "step", "AP"}),
              HasError(refused + "step approval must bind the exact authored approval_gate node"));
  // The writer w reaches the merge through cg and ap, so ap can carry its merge approval; cg lies
  // on the same path but is a command gate and is refused below.
  EXPECT_THAT(check({"w", 1, "merge", "ap", true}), IsOk());
  EXPECT_THAT(check({"w", 1, "merge", "cg", true}),
              HasError(refused + "merge approval does not bind an eligible authored gate for this writer"));
  EXPECT_THAT(check({"w", 1, "merge", "policy_merge_approval", true}), IsOk());
  // An explicit false in the record's policy wins over the true inside the plan; with the empty
  // policy above, the plan's true was enough.
  EXPECT_THAT(check({"w", 1, "merge", "policy_merge_approval", true}, R"({"requireMergeApproval":false})"),
              HasError(refused + "policy merge approval is not enabled for this frozen writer snapshot"));
  EXPECT_THAT(check({"w", 1, "audit", "ap", true}), HasError(refused + "unsupported bound approval kind audit"));
}

TEST_F(ApprovalBindingTest, ToolApprovalsRunOnlyInAClosedWorktreeOfTheRightCheckout) {
  const std::string refused(kApprovalRefused);
  EXPECT_THAT(check(tool("solo", "solo", "make", 5, canonical("project-wt"))), IsOk());
  // The plan freezes solo with a timeout of 5, so 6 is refused although gate, command and folder
  // all match.
  EXPECT_THAT(check(tool("solo", "solo", "make", 6, canonical("project-wt"))),
              HasError(refused + "tool approval differs from the frozen command_gate definition"));
  // The project folder is the checkout itself and no session's worktree.
  EXPECT_THAT(check(tool("solo", "solo", "make", 5, project_)),
              HasError(refused + "command cwd is not a worktree managed by Quillarbor"));
  // The frontier gate runs in a worktree made from the writer's worktree.
  EXPECT_THAT(check(tool("w", "cg", "make test", 60000, canonical("gate-wt"))), IsOk());
  // This worktree belongs to s1, made from the project, while the step w works in writer-wt.
  EXPECT_THAT(check(tool("w", "cg", "make test", 60000, canonical("project-wt"))),
              HasError(refused + "command cwd belongs to a different checkout than the frozen step"));
  sql("UPDATE sessions SET status = 'active' WHERE id = 's2'");
  EXPECT_THAT(check(tool("w", "cg", "make test", 60000, canonical("gate-wt"))),
              HasError(refused + "command cwd is not a closed Quillarbor worktree"));
  // Session s2 is still active here, yet the refusal names the producer, so gate readiness is
  // checked before the session's state.
  sql("UPDATE orchestration_step_attempts SET status = 'skipped' WHERE node_id = 'p'");
  EXPECT_THAT(check(tool("w", "cg", "make test", 60000, canonical("gate-wt"))),
              HasError(refused + "gate cg is not ready because producer p is skipped"));
}

// The check compares only what was resolved before it: a worktree removed
// from disk since still matches by its resolved form, while a session row
// whose path text changed since was never resolved and refuses the check
// as moved.
TEST_F(ApprovalBindingTest, WorkspaceCheckReadsNoFileSystemOnlyTheResolvedPaths) {
  // Both the canonical text and the resolved paths have to be taken while the folder still exists.
  const std::string gate_worktree = canonical("gate-wt");
  const CommandWorkspacePaths paths = resolved_paths("w");
  StepApprovalRequest request = tool("w", "cg", "make test", 60000, gate_worktree);
  // With its own paths set, the request bypasses the fresh resolution in check().
  request.workspace_paths = &paths;
  std::filesystem::remove(dir_.path() / "gate-wt");
  EXPECT_THAT(check(request), IsOk());
  // The new text names the same folder, and s1 is not even the session behind this cwd; one
  // unresolved session path is enough to refuse.
  sql("UPDATE sessions SET worktree_path = worktree_path || '/.' WHERE id = 's1'");
  EXPECT_THAT(check(request), HasError(std::string(kApprovalRefused) + std::string(kCommandWorkspaceMoved)));
  // Without preset paths check() resolves again: the new text of s1 is now known, but the removed
  // gate-wt no longer matches a managed worktree.
  EXPECT_THAT(check(tool("w", "cg", "make test", 60000, gate_worktree)),
              HasError(std::string(kApprovalRefused) + "command cwd is not a worktree managed by Quillarbor"));
}

TEST_F(ApprovalBindingTest, ApprovalCwdIsTrimmedThenCanonicalBytes) {
  const std::string worktree = canonical("project-wt");
  EXPECT_THAT(canonicalize_approval_cwd(" " + worktree + "/./\n"), ::qz::testing::HasValue(worktree));
  // No case folding: another spelling names a directory that does not exist.
  std::string upper = worktree;
  // The replaced name is 10 characters long, and rfind leaves an equal name earlier in the path
  // alone.
  upper.replace(upper.rfind("project-wt"), 10, "Project-WT");
  EXPECT_THAT(canonicalize_approval_cwd(upper),
              HasError(std::string(kApprovalRefused) +
                       "cannot canonicalize approval cwd: No such file or directory (os error 2)"));
}

TEST_F(ApprovalBindingTest, GateAdmissionRefusesAtTheDeadline) {
  // The admission call gets only the run id, so plan, budget and start must be in the row. The
  // deadline is 1000 + 500 = 1500: 1499 is admitted and returns 1500, while 1500 itself is
  // refused.
  sql("UPDATE orchestration_runs SET plan_json = '" + std::string(kApprovalPlan) +
      "', budget_json = '{\"maxDurationMs\":500}', started_at = 1000");
  // Only solo gets the admission mark, which is why cg is refused further down.
  sql("UPDATE orchestration_step_attempts SET budget_admitted_at = 1000 WHERE node_id = 'solo'");
  const auto at = [](std::int64_t ms) { return time::ManualClock(time::from_unix_millis(ms)); };
  const std::string refused(kApprovalRefused);
  EXPECT_THAT(admit_command_gate(*connection_, "r1", "solo", 1, at(1499)),
              ::qz::testing::HasValue(std::optional<std::int64_t>(1500)));
  EXPECT_THAT(admit_command_gate(*connection_, "r1", "solo", 1, at(1500)),
              HasError(refused + "V2 command gate denied because run r1 reached its backend duration deadline"));
  EXPECT_THAT(admit_command_gate(*connection_, "r1", "cg", 1, at(1000)),
              HasError(refused + "V2 command gate attempt 1 for cg has no durable budget admission"));
  // A newer attempt makes attempt 1 stale even though that one is running and admitted.
  sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
      "VALUES ('solo-2', 'r1', 'solo', 2, 'waiting_approval', 1, 1)");
  EXPECT_THAT(admit_command_gate(*connection_, "r1", "solo", 1, at(1000)),
              HasError(refused + "command gate attempt 1 is stale for step solo; latest attempt is 2"));
  // Attempt 2 is the latest but has no budget mark either; the refusal names its status, so that
  // is checked first.
  EXPECT_THAT(admit_command_gate(*connection_, "r1", "solo", 2, at(1000)),
              HasError(refused + "command gate requires an active step attempt, found waiting_approval"));
}

TEST(ApprovalRequestDigest, Vector) {
  // The label is frozen: stored request hashes must keep matching.
  EXPECT_EQ(approval_request_digest({"tool", "r1", "s", 2, "cg", std::nullopt, "make", "/w", 60000}),
            "3852d553435d16811959b34ea1e43cad9798e2823c1ae0fe643b67ed1747c8ba");
  // An absent value and an empty one must hash differently, or two distinct requests would share a
  // digest.
  EXPECT_NE(approval_request_digest({"tool", "r1", "s", 2, "cg", "", "make", "/w", 60000}),
            approval_request_digest({"tool", "r1", "s", 2, "cg", std::nullopt, "make", "/w", 60000}));
}

}  // namespace
}  // namespace qz::orchestration
