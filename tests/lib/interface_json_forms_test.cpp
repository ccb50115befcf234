// The JSON forms the interface receives for MCP server listings,
// merge-handover runs, conflict proofs and worktree entries: every key
// written, in its order, absent values as null.

#include <gtest/gtest.h>

#include <string>

#include "agents/mcp/mcp_listings.hpp"
#include "core/json/json.hpp"
#include "git/conflicts/merge_conflict_proof.hpp"
#include "git/handover/store/merge_handover_run.hpp"
#include "git/worktrees/worktree_list.hpp"

namespace qz::lib {
namespace interface_json_forms_test {

// Whole texts are compared, so a missing key, an extra one or a changed order fails. The agent ids
// must come out as `claude_code` and `codex`, not as numbers.
TEST(InterfaceJsonForms, McpServerEntriesAndTheirProviders) {
  agents::ProjectMcpServer server{"stdio:npx tool",
                                  "tool",
                                  "npx tool",
                                  {{agents::AgentId::kClaudeCode, "tool"}, {agents::AgentId::kCodex, "tool-x"}}};
  EXPECT_EQ(json::encode_text(server),
            R"({"identity":"stdio:npx tool","label":"tool","detail":"npx tool","providers":[)"
            R"({"agentId":"claude_code","name":"tool"},{"agentId":"codex","name":"tool-x"}]})");
  // A server without providers keeps the key with an empty array; a reader can go through the list
  // without first checking for null.
  server.providers.clear();
  EXPECT_EQ(json::encode_text(server),
            R"({"identity":"stdio:npx tool","label":"tool","detail":"npx tool","providers":[]})");
}

TEST(InterfaceJsonForms, AMergeHandoverRunWritesAll23Keys) {
  // Eighteen fields are set below. The other five, `sourceEffort`, `mergeSha`, `nextGoal`,
  // `seedRestoreSnapshot` and `lastError`, stay unset and must each appear as null in their usual
  // place, which makes up the 23 keys.
  git::MergeHandoverRun run;
  run.run_id = "r1";
  run.source_session_id = "s1";
  run.target_session_id = "s2";
  run.project_path = "/p";
  run.project_path_key = "/p";
  run.source_worktree_path = "/w";
  run.source_worktree_key = "/w";
  run.source_branch = "feature";
  run.base_branch = "main";
  run.source_agent_id = "claude";
  run.source_model = "m";
  run.expected_base_head = "abc";
  run.artifact_commit_sha = "def";
  run.artifact_relative_path = "handover.md";
  run.stage = "reserved";
  run.status = "active";
  run.created_at = "2026-12-19T10:00:00Z";
  run.updated_at = "2026-12-19T10:00:01Z";
  EXPECT_EQ(json::encode_text(run),
            R"({"runId":"r1","sourceSessionId":"s1","targetSessionId":"s2","projectPath":"/p","projectPathKey":"/p",)"
            R"("sourceWorktreePath":"/w","sourceWorktreeKey":"/w","sourceBranch":"feature","baseBranch":"main",)"
            R"("sourceAgentId":"claude","sourceModel":"m","sourceEffort":null,"expectedBaseHead":"abc",)"
            R"("artifactCommitSha":"def","artifactRelativePath":"handover.md","mergeSha":null,"nextGoal":null,)"
            R"("stage":"reserved","status":"active","seedRestoreSnapshot":null,"lastError":null,)"
            R"("createdAt":"2026-12-19T10:00:00Z","updatedAt":"2026-12-19T10:00:01Z"})");
}

TEST(InterfaceJsonForms, ConflictProofsAndWorktreeEntries) {
  git::MergeConflictState state;
  state.in_progress = true;
  state.kind = "merge";
  state.conflicted_files = {"a.txt"};
  // Two kinds of absence meet here: the missing head and target branch become null, while the
  // empty list of merge heads becomes `[]`. The other two ids still land under their own keys,
  // "i1" for the index and "w1" for the working tree.
  state.proof = git::MergeConflictProof{{std::nullopt, "i1", "w1"}, {}, std::nullopt};
  EXPECT_EQ(json::encode_text(state),
            R"({"inProgress":true,"kind":"merge","conflictedFiles":["a.txt"],"proof":{"state":)"
            R"({"headSha":null,"indexTreeSha":"i1","workingTreeSha":"w1"},"mergeHeadShas":[],"targetBranch":null}})");
  // A default state has the kind "none", not an empty string, and its missing proof is a single
  // null instead of an object filled with nulls.
  EXPECT_EQ(json::encode_text(git::MergeConflictState{}),
            R"({"inProgress":false,"kind":"none","conflictedFiles":[],"proof":null})");

  // The entry is given four flags but the JSON has three: one of the two set to true is not
  // written. The exact comparison would fail if it began to show up. The missing branch is written
  // as null.
  git::WorktreeListEntry entry{"/w", std::nullopt, "abc", false, true, false, true};
  EXPECT_EQ(json::encode_text(entry),
            R"({"path":"/w","branch":null,"headSha":"abc","isMain":false,"locked":true,"managed":false})");
}

}  // namespace interface_json_forms_test
}  // namespace qz::lib
