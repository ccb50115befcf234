/*
 * Pins the exact JSON text of the records sent to the views: a full branch graph, two default-made
 * states and a stored operation. The comparison is made on the encoded text, so key names, key
 * order and the form of empty values all count, and a renamed or moved field shows up here.
 */
#include "git/git_view_records.hpp"

#include "core/json/codec.hpp"
#include "git/store/git_operations.hpp"

namespace qz::git {
namespace {

TEST(GitViewRecordsTest, GoldenJson) {
  // The values follow the declaration order of the fields, so reordering the members changes what
  // each one means here.
  BranchGraph graph{true, "abc", false,
                    {{"abc", "abc", {"p1", "p2"}, "Merge x", "Ann", "2024-05-01T10:00:00Z", {"HEAD -> main"}, true,
                      true, 0}},
                    {{"main", true, false, std::nullopt, 0, 0, "abc", 0}},
                    {},
                    false,
                    1};
  EXPECT_EQ(json::encode_text(graph),
            R"({"isGitRepo":true,"head":"abc","detached":false,"commits":[{"hash":"abc","shortHash":"abc",)"
            R"("parents":["p1","p2"],"subject":"Merge x","author":"Ann","timestamp":"2024-05-01T10:00:00Z",)"
            R"("refs":["HEAD -> main"],"isHead":true,"isMerge":true,"lane":0}],"branches":[{"name":"main",)"
            R"("isCurrent":true,"isRemote":false,"upstream":null,"ahead":0,"behind":0,"tip":"abc","lane":0}],)"
            R"("tags":[],"truncated":false,"laneCount":1})");
  // Default-made records must already be complete answers: no conflict, and no upstream.
  EXPECT_EQ(json::encode_text(ConflictState{}), R"({"inProgress":false,"kind":"none","conflictedFiles":[]})");
  EXPECT_EQ(json::encode_text(UpstreamStatus{}),
            R"({"hasUpstream":false,"upstreamName":null,"ahead":0,"behind":0,"remoteExists":false})");

  // Optional fields left unset are written as null, not dropped; created_at exceeds 32 bits and is
  // still written in full.
  GitOperationRecord record;
  record.id = "op1";
  record.project_path = "/p";
  record.repository_path = "/p";
  record.operation = "commit";
  record.status = "succeeded";
  record.message = "ok";
  record.created_at = 1714557600000;
  record.recovery_status = "none";
  EXPECT_EQ(json::encode_text(record),
            R"({"id":"op1","projectPath":"/p","repositoryPath":"/p","sessionId":null,"operation":"commit",)"
            R"("status":"succeeded","message":"ok","beforeHeadSha":null,"afterHeadSha":null,"branch":null,)"
            R"("beforeProofJson":null,"afterProofJson":null,"undoTokenJson":null,"errorKind":null,)"
            R"("errorMessage":null,"createdAt":1714557600000,"recoveryStatus":"none","recoveryError":null,)"
            R"("recoveredAt":null})");
}

}  // namespace
}  // namespace qz::git
