/*
 * Checks the last gate before a writer's changes are merged: the fence reads durable evidence from
 * the database and compares it with the frozen plan and the commit snapshot. The fixture stores a
 * complete set of passing rows, so a plain call succeeds and returns the writer's file scope. The
 * refusal tests then spoil one row or one part of the plan and expect the matching error. A final
 * test pins the digest that ties a merge approval to its source, target and branch.
 */
#include "orchestration/proofs/merge_fence.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/proofs/merge_approval_binding.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;

// From w the edges lead through cg and rv to ap and on to m. The edges sit inside
// definitionSnapshot, apart from the nodes. Later tests edit this text by searching for exact
// fragments, so a change in spacing or key order makes find miss and replace throw
// std::out_of_range.
constexpr std::string_view kFencePlan =
    R"({"schemaVersion":2,"policy":{"requireVerificationForWrites":true,"requireMergeApproval":true},"nodes":[)"
    R"({"id":"w","kind":"agent_task","workspace":{"access":"write","writeScope":["src/b","src/a","./src/a"]}},)"
    R"({"id":"cg","kind":"command_gate","command":"make test","timeoutMs":60000,"workspace":{"access":"read_only"}},)"
    R"({"id":"rv","kind":"review_gate","workspace":{"access":"read_only"}},)"
    R"({"id":"ap","kind":"approval_gate"},{"id":"m","kind":"merge"},)"
    R"({"id":"w2","kind":"agent_task","workspace":{"access":"write","writeScope":["docs"]}},)"
    R"({"id":"shared","kind":"review_gate"}],)"
    R"("definitionSnapshot":{"edges":[{"from":"w","to":"cg"},{"from":"w","to":"rv"},{"from":"cg","to":"ap"},)"
    R"({"from":"rv","to":"ap"},{"from":"ap","to":"m"},{"from":"w","to":"shared"},{"from":"w2","to":"shared"}]}})";

// Writer w with a command gate, a review gate and an approval gate before
// its merge, each with its passing verdict and evidence at snapshot
// (s1, t1, main); the gate "shared" is fed by a second writer too, so w
// does not answer for it.
class MergeFenceTest : public testing::RecordsDatabase {
 protected:
  MergeFenceTest() {
    seed_run("r1");
    // Each node gets a single first attempt, and only w is in the merging state. The evidence rows
    // below belong to w with attempt 1, which is the writer identity the fence is asked about.
    for (std::string_view node : {"w", "cg", "rv", "ap", "m", "w2", "shared"}) {
      const std::string status = node == "w" ? "merging" : "pending";
      sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
          "VALUES ('" +
          std::string(node) + "-1', 'r1', '" + std::string(node) + "', 1, '" + status + "', 1, 1)");
    }
    for (std::string_view gate : {"cg", "rv", "ap"}) verdict(gate, 1, "t1", "true");
    // The command grant is tied to its gate through binding_key cg and to the commit through s1.
    // Its command and its timeout of 60000 repeat the plan's values. The plan names no working
    // directory, and the fence passes with /elsewhere stored here.
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, snapshot_sha, command, "
        "cwd, timeout_ms, prompt, status, requested_at) VALUES ('g1', 'r1', 'w', 1, 'tool', 'cg', 's1', 'make test', "
        "'/elsewhere', 60000, 'p', 'approved', 1)");
    sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
        "binding_key, execution_id, status, result_json, created_at) VALUES ('h', 'g1', 'r1', 'w', 1, 'cg', 'x', "
        "'completed', '{\"success\":true}', 1)");
    sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
        "source_sha, target_sha, target_branch, status, result_json, created_at) VALUES ('e', 'r1', 'w', 1, 'rv', "
        "'s', 's1', 't1', 'main', 'completed', '{\"success\":true}', 1)");
    // For this approval snapshot_sha does not hold a commit id but the digest over source, target
    // and branch. An approval given for another target therefore no longer matches.
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, snapshot_sha, prompt, "
        "status, requested_at) VALUES ('ma', 'r1', 'w', 1, 'merge', 'ap', '" +
        compute_merge_approval_binding("s1", "t1", "main") + "', 'p', 'approved', 1)");
  }

  // Stores one verdict row for writer w. The value of ok is inserted as bare JSON, so it must be
  // true or false without quotes.
  void verdict(std::string_view gate, int attempt, std::string_view target, std::string_view ok) {
    // The counter is static and so keeps rising across fixtures, which gives every verdict row in
    // the process its own id.
    static int next = 0;
    sql("INSERT INTO orchestration_artifacts (id, run_id, step_id, attempt, kind, name, metadata_json, created_at) "
        "VALUES ('v" +
        std::to_string(++next) + "', 'r1', 'w', 1, 'pre_merge_verdict', 'v', '{\"gateId\":\"" + std::string(gate) +
        "\",\"writerId\":\"w\",\"writerAttempt\":" + std::to_string(attempt) +
        ",\"sourceSha\":\"s1\",\"targetSha\":\"" + std::string(target) +
        "\",\"targetBranch\":\"main\",\"result\":{\"ok\":" + std::string(ok) + "}}', 1)");
  }

  // The run's own policy is left as an empty object, while the policy flags used in these tests
  // are written inside the plan text. The plan must parse, since the result is dereferenced
  // unchecked.
  OrchestrationRun run(std::string_view plan = kFencePlan) const {
    OrchestrationRun record;
    record.id = "r1";
    record.plan = *json::parse(plan);
    record.policy = json::Object{};
    return record;
  }
  Result<std::optional<std::vector<std::string>>> fence(const OrchestrationRun& r) {
    // The two triples fix the question: may attempt 1 of w in run r1 merge s1 into main at t1?
    // Evidence for another attempt or another target does not count, as the refusal cases show.
    return check_writer_merge_fence(*connection_, r, {"r1", "w", 1}, {"s1", "t1", "main"});
  }
};

TEST_F(MergeFenceTest, PassingEvidenceReturnsTheSortedScope) {
  auto scope = fence(run());
  ASSERT_TRUE(scope.has_value()) << scope.error().display();
  // Three authored entries give two paths, because ./src/a normalises to src/a and merges with it.
  // The first star unwraps the Result, the second the optional.
  EXPECT_THAT(**scope, ::testing::ElementsAre("src/a", "src/b"));

  // A passing verdict stays a pass with an error noted beside it.
  sql("UPDATE orchestration_review_executions SET result_json = "
      "'{\"success\":true,\"error\":\"reviewer exited 1\"}'");
  auto noted = fence(run());
  EXPECT_TRUE(noted.has_value()) << noted.error().display();

  // An older plan has no fence at all.
  auto legacy = fence(run(R"({"nodes":[]})"));
  // Two outcomes must be told apart here: the call succeeds, but the optional inside is empty,
  // which means that no fence applies. A refusal would be an error instead.
  ASSERT_TRUE(legacy.has_value());
  EXPECT_FALSE(legacy->has_value());
}

TEST_F(MergeFenceTest, EachMissingPieceOfEvidenceRefusesTheMerge) {
  const std::string refused = "Database error: Invalid orchestration request: ";
  struct Case {
    std::string_view change;
    std::string error;
  };
  // Each row damages one fact and leaves the others passing. Moving the cg verdict to attempt 2
  // has the same effect as deleting it. A command result with success true is still refused once
  // timedOut is true, and a grant with timeout 1 differs from the plan's 60000.
  const Case cases[] = {
      {"DELETE FROM orchestration_artifacts WHERE metadata_json LIKE '%\"rv\"%'",
       refused + "merge fence is missing a passing durable verdict for gate rv"},
      {"UPDATE orchestration_artifacts SET metadata_json = json_set(metadata_json, '$.writerAttempt', 2) "
       "WHERE metadata_json LIKE '%\"cg\"%'",
       refused + "merge fence is missing a passing durable verdict for gate cg"},
      {"UPDATE orchestration_review_executions SET result_json = '{\"success\":false,\"error\":\"lint failed\"}'",
       refused + "review gate rv did not produce a passing backend-attested result"},
      {"UPDATE orchestration_review_executions SET target_sha = 't2'",
       refused + "merge fence requires a backend-attested review execution for gate rv"},
      {"UPDATE orchestration_approvals SET timeout_ms = 1 WHERE id = 'g1'",
       refused + "approved command grant for gate cg differs from the frozen plan"},
      {"UPDATE orchestration_command_executions SET result_json = '{\"success\":true,\"timedOut\":true}'",
       refused + "command gate cg did not produce a passing durable result"},
      {"UPDATE orchestration_command_executions SET status = 'failed'",
       refused + "command gate cg is failed, not completed"},
      {"UPDATE orchestration_approvals SET snapshot_sha = 'other' WHERE id = 'ma'",
       refused + "merge fence requires approved authored gate ap"},
  };
  for (const Case& c : cases) {
    // The savepoint lets every row start from the complete evidence. ROLLBACK TO undoes the change
    // but leaves the savepoint open, so the RELEASE after it is needed to close it before the next
    // round.
    sql("SAVEPOINT mutation");
    sql(c.change);
    EXPECT_THAT(fence(run()), HasError(c.error)) << c.change;
    sql("ROLLBACK TO mutation; RELEASE mutation");
  }

  // One unreadable verdict fails the fence though the gate has a passing one.
  sql("PRAGMA ignore_check_constraints = ON");
  sql("INSERT INTO orchestration_artifacts (id, run_id, step_id, attempt, kind, name, metadata_json, created_at) "
      "VALUES ('bad', 'r1', 'w', 1, 'pre_merge_verdict', 'v', '{', 1)");
  auto broken = fence(run());
  ASSERT_FALSE(broken.has_value());
  // Only the prefix is compared, so the detail that follows the colon may change without breaking
  // the test.
  EXPECT_THAT(broken.error().display(), ::testing::StartsWith("Database error: Decode merge-fence verdict failed: "));
}

TEST_F(MergeFenceTest, PolicyAndPlanShapeRules) {
  const std::string refused = "Database error: Invalid orchestration request: ";
  // Without the authored approval gate the policy merge approval is required.
  std::string no_gate(kFencePlan);
  // Both edges into ap have to go, or w would still reach it through the other gate. The trailing
  // comma is removed along with each edge to keep the JSON array valid.
  no_gate.replace(no_gate.find(R"({"from":"rv","to":"ap"},)"), std::string(R"({"from":"rv","to":"ap"},)").size(), "");
  no_gate.replace(no_gate.find(R"({"from":"cg","to":"ap"},)"), std::string(R"({"from":"cg","to":"ap"},)").size(), "");
  EXPECT_THAT(fence(run(no_gate)), HasError(refused + "merge fence requires the policy merge approval"));

  std::string bad_schema(kFencePlan);
  // The 17 characters replaced are the quoted key, the colon and the digit. The version becomes
  // the string "2", which is not accepted in place of the number, and the message shows it with
  // its quotes.
  bad_schema.replace(bad_schema.find("\"schemaVersion\":2"), 17, "\"schemaVersion\":\"2\"");
  EXPECT_THAT(fence(run(bad_schema)), HasError(refused + "unsupported frozen orchestration schemaVersion \"2\""));

  std::string broad(kFencePlan);
  // A null scope makes w a broad writer, and its workspace names no isolation, so the fence
  // refuses.
  broad.replace(broad.find(R"(["src/b","src/a","./src/a"])"), std::string(R"(["src/b","src/a","./src/a"])").size(),
                "null");
  EXPECT_THAT(fence(run(broad)), HasError(refused + "V2 broad writer w requires frozen worktree isolation"));
}

TEST(MergeApprovalBinding, Vector) {
  // The label is frozen: stored approvals must keep matching their snapshot.
  EXPECT_EQ(compute_merge_approval_binding("s1", "t1", "main"),
            "f0d8191c92ccfc78d4cc6eb093800068d36c28fda05f6f73fa390a43b8bdf2ee");
  // Dropping one letter of the branch must change the digest, which shows that the branch name
  // takes part in it.
  EXPECT_NE(compute_merge_approval_binding("s1", "t1", "main"), compute_merge_approval_binding("s1", "t1", "mai"));
}

}  // namespace
}  // namespace qz::orchestration
