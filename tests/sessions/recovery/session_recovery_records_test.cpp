#include "sessions/recovery/session_recovery_records.hpp"

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"

namespace qz::sessions {
namespace {

// Repair names are read byte for byte; anything else lists the six names.
TEST(SessionRecoveryRecordsTest, RepairNames) {
  EXPECT_EQ(json::decode_text<SessionRepairAction>(R"("clearGitIndexLock")").value(),
            SessionRepairAction::kClearGitIndexLock);
  for (const char* text : {R"("ClearGitIndexLock")", R"("clear_git_index_lock")"}) {
    SCOPED_TRACE(text);
    const auto refused = json::decode_text<SessionRepairAction>(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message(),
                ::testing::EndsWith("expected one of `restartSessionProcess`, `resetCodexThread`, "
                                    "`releaseHandoverOwnership`, `clearRepositoryAttention`, `clearGitIndexLock`, "
                                    "`killOrphanCliProcesses`"));
  }
  EXPECT_EQ(json::encode_text(SessionRepairResult{SessionRepairAction::kKillOrphanCliProcesses, true, "2 ended"}),
            R"({"repair":"killOrphanCliProcesses","applied":true,"detail":"2 ended"})");
  EXPECT_EQ(debug_name(SessionRepairAction::kKillOrphanCliProcesses), "KillOrphanCliProcesses");
}

// The map form names a repair by its single key, whose value is null.
TEST(SessionRecoveryRecordsTest, RepairMapForms) {
  EXPECT_EQ(json::decode_text<SessionRepairAction>(R"({"resetCodexThread":null})").value(),
            SessionRepairAction::kResetCodexThread);
  const std::pair<const char*, const char*> refused[] = {
      {R"({"resetCodexThread":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"a":null,"b":null})", "invalid value: map, expected map with a single key"},
      {R"(["restartSessionProcess"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, message] : refused) {
    const auto read = json::decode<SessionRepairAction>(json::parse(text).value());
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_THAT(read.error().message(), ::testing::StartsWith(message)) << text;
  }
  for (const char* unknown : {R"({"other":null})", R"({"other":2})"}) {
    const auto read = json::decode<SessionRepairAction>(json::parse(unknown).value());
    ASSERT_FALSE(read.has_value()) << unknown;
    EXPECT_THAT(read.error().message(), ::testing::StartsWith("unknown variant `other`")) << unknown;
  }
}

TEST(SessionRecoveryRecordsTest, DiagnosticsAndManifestGoldenJson) {
  SessionDiagnostics diagnostics;
  diagnostics.app = {"1.35.0", "linux", "Debian 12"};
  diagnostics.session = {"s1", "Fix", "ClaudeCode", "Connected", std::nullopt, "shared", "/p", std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, false, "t0"};
  diagnostics.process = {true, true, {4242, 4243}};
  diagnostics.git = {"/p", "main", 2, std::nullopt, std::nullopt, false, false, false};
  diagnostics.ownership = {{"handover", "h1", "running", "active", "/p", std::nullopt, "t1", true}};
  EXPECT_EQ(json::encode_text(diagnostics),
            R"({"app":{"version":"1.35.0","platform":"linux","osVersion":"Debian 12"},)"
            R"("session":{"id":"s1","name":"Fix","agentId":"ClaudeCode","status":"Connected","model":null,)"
            R"("isolation":"shared","projectPath":"/p","worktreePath":null,"workspacePath":null,"branch":null,)"
            R"("baseTreeSha":null,"hasCliSessionId":false,"createdAt":"t0"},)"
            R"("process":{"registered":true,"running":true,"ownedPids":[4242,4243]},)"
            R"("git":{"inspectedPath":"/p","branch":"main","dirtyFiles":2,"ahead":null,"behind":null,)"
            R"("hasIndexLock":false,"hasMergeHead":false,"hasRebaseInProgress":false},)"
            R"("ownership":[{"kind":"handover","runId":"h1","phase":"running","status":"active","workspacePath":"/p",)"
            R"("sessionId":null,"updatedAt":"t1","ownerSessionLive":true}],)"
            R"("stderrTail":null,"logTail":[],"collectionWarnings":[]})");

  SessionChangeManifest manifest{"s1", "abc", {{"b.rs", "a.rs", SessionChangeStatus::kRenamed},
                                               {"c.rs", std::nullopt, SessionChangeStatus::kTypeChanged}},
                                 {"b.rs"}, false};
  EXPECT_EQ(json::encode_text(manifest),
            R"({"sessionId":"s1","baseTreeSha":"abc","changes":[{"path":"b.rs","oldPath":"a.rs","status":"renamed"},)"
            R"({"path":"c.rs","status":"typeChanged"}],"present":["b.rs"],"truncated":false})");
}

}  // namespace
}  // namespace qz::sessions
