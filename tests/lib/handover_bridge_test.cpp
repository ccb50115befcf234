// The handover record commands through the shell bridge: the merge-handover
// ledger, the interactive handover runs, the lineage and the guide modules,
// against a real main database and real folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "commands/handover/guide_modules.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "git/handover/handover_service.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "storage/database.hpp"
#include "support/fake_agent_session.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib::handover_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Checks that handover records survive the trip through the bridge and the database, and that bad
// requests are rejected with exact texts. SetUp makes the two folders and registers the guide
// folder and the handover service with the application state, which the commands need before the
// first call. Tests then send JSON bodies through ok or refused, which pin the status to 200 or
// 422, and read single members with text. Within a test the calls build on each other: a run has
// to be reserved before it can advance, fail or complete.
class HandoverBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  // The base SetUp has to come first, as the database handed to the service is reached through
  // state_. The resources folder does not exist yet at this point; only the guide module test
  // creates it.
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    fs::create_directories(project());
    fs::create_directories(worktree());
    app_.state().manage(std::make_shared<commands::GuideModuleFolder>(root_.path() / "resources"));
    app_.state().manage(std::make_shared<git::HandoverService>(*state_->database));
  }

  // The two folders must stay distinct, since the ledger refuses a base checkout that resolves to
  // the source worktree.
  [[nodiscard]] fs::path project() const { return root_.path() / "repo"; }
  [[nodiscard]] fs::path worktree() const { return root_.path() / "worktrees" / "one"; }

  // The reply's JSON value; fails the test unless the call succeeded.
  json::Value ok(const std::string& name, const std::string& body) {
    auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value.has_value()) << reply.body;
    // An unreadable body has already failed the test, so a default value is returned instead of
    // dereferencing an empty result.
    return value.has_value() ? std::move(*value) : json::Value();
  }
  // The rejection's text; fails the test unless the call was rejected.
  std::string refused(const std::string& name, const std::string& body) {
    auto reply = call(name, body);
    EXPECT_EQ(reply.status, 422) << name << ": " << reply.body;
    auto value = json::parse(reply.body);
    // A rejection is expected to be a bare JSON string. If it is anything else the raw body is
    // returned, so the comparison in the caller shows what came back.
    if (!value.has_value() || value->as_string() == nullptr) return reply.body;
    return *value->as_string();
  }
  // Absent, null and non-text members give different markers, so an expectation can tell a null
  // member from a missing one. A member holding the string "null" would read the same as a real
  // null.
  static std::string text(const json::Value& value, std::string_view key) {
    const json::Value* found = value.find(key);
    if (found == nullptr) return "<missing>";
    if (found->is_null()) return "null";
    return found->as_string() != nullptr ? *found->as_string() : "<not text>";
  }

  // Paths are inserted without JSON escaping, so they must not contain quotes or backslashes. The
  // extra text goes before the closing brace and has to start with a comma. The two 40-character
  // hashes are made up: the project folder is empty, and the reservation still succeeds.
  std::string reservation(const std::string& project_path, const std::string& extra = "") {
    return R"({"runId":"run-1","sourceSessionId":"src-1","targetSessionId":"tgt-1","projectPath":")" + project_path +
           R"(","sourceWorktreePath":")" + worktree().string() +
           R"(","sourceBranch":"session/one","baseBranch":"main","sourceAgentId":"codex","expectedBaseHead":")" +
           std::string(40, 'b') + R"(","artifactCommitSha":")" + std::string(40, 'a') +
           R"(","artifactRelativePath":".quillarbor/handovers/note.md")" + extra + "}";
  }
};

// Reserve, advance stage by stage with a seed snapshot, load, then fail a
// second run: every ledger command answers through the bridge.
TEST_F(HandoverBridgeTest, MergeHandoverLedgerCommands) {
  // Argument types are the IPC layer's, checked before anything runs.
  EXPECT_THAT(refused("reserve_merge_handover_run", R"({"runId":"run-1"})"), HasSubstr("sourceSessionId"));
  // This folder is never created, so resolving it fails. The refusals here reuse run-1, which can
  // still be reserved below, so they must leave no record behind.
  EXPECT_EQ(refused("reserve_merge_handover_run", reservation((root_.path() / "missing").string())),
            "The base checkout cannot be resolved exactly: No such file or directory (os error 2)");
  // A link to the worktree is the worktree.
  fs::create_directory_symlink(worktree(), root_.path() / "link");
  EXPECT_EQ(refused("reserve_merge_handover_run", reservation((root_.path() / "link").string())),
            "Database error: Invalid merge handover run: the base checkout and source worktree must have distinct "
            "canonical identities");

  // An explicit null is accepted for the model and reads back as null.
  auto run = ok("reserve_merge_handover_run", reservation(project().string(), R"(,"sourceModel":null)"));
  EXPECT_EQ(text(run, "projectPathKey"), fs::canonical(project()).string());
  EXPECT_EQ(text(run, "stage"), "merge-pending");
  EXPECT_EQ(text(run, "sourceModel"), "null");
  // Pins the number of members in the record, so adding or removing a field means changing this
  // count.
  EXPECT_EQ(run.as_object()->size(), 23u);

  const std::string merge(40, 'c');
  run = ok("advance_merge_handover_run",
           R"({"runId":"run-1","expectedStage":"merge-pending","nextStage":"create-target","mergeSha":")" + merge +
               R"("})");
  EXPECT_EQ(text(run, "mergeSha"), merge);
  // Repeats the advance that just succeeded. The run now stands at create-target, so the expected
  // merge-pending no longer matches and the stage stays put.
  EXPECT_EQ(refused("advance_merge_handover_run",
                    R"({"runId":"run-1","expectedStage":"merge-pending","nextStage":"create-target","mergeSha":")" +
                        merge + R"("})"),
            "Database error: Merge handover run run-1 stage compare-and-swap failed: expected merge-pending, found "
            "create-target");
  ok("advance_merge_handover_run", R"({"runId":"run-1","expectedStage":"create-target","nextStage":"verify-target"})");
  ok("advance_merge_handover_run", R"({"runId":"run-1","expectedStage":"verify-target","nextStage":"seed-target"})");
  // The space after the first comma matters: the comparisons below only hold if the snapshot is
  // kept as text and not parsed and written out again.
  const std::string snapshot =
      R"({"seedConfirmed":true, "snapshot":{"sessionId":"tgt-1","agentId":"codex","previousMode":"auto",)"
      R"("previousCodexPolicy":{"sandbox":"workspace-write","approval":"on-request","network_access":true}}})";
  std::string escaped;
  // Escaping the quotes is enough because this snapshot has no backslashes or control characters;
  // text with either would need more here.
  for (char c : snapshot) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  run = ok("save_merge_handover_seed_restore", R"({"runId":"run-1","seedRestoreSnapshot":")" + escaped + R"("})");
  EXPECT_EQ(text(run, "seedRestoreSnapshot"), snapshot);
  EXPECT_EQ(text(ok("load_merge_handover_run", R"({"runId":"run-1"})"), "seedRestoreSnapshot"), snapshot);
  // Leaving the snapshot out clears the one saved before.
  run = ok("save_merge_handover_seed_restore", R"({"runId":"run-1"})");
  EXPECT_EQ(text(run, "seedRestoreSnapshot"), "null");

  auto active = ok("load_active_merge_handover_runs", "{}");
  ASSERT_TRUE(active.is_array());
  EXPECT_EQ(active.as_array()->size(), 1u);
  // Failing a run also names the expected stage, here seed-target, which the last advance reached.
  // The failed run then drops out of the active list.
  run = ok("fail_merge_handover_run", R"({"runId":"run-1","expectedStage":"seed-target","error":"target lost"})");
  EXPECT_EQ(text(run, "status"), "failed");
  EXPECT_EQ(text(run, "lastError"), "target lost");
  EXPECT_EQ(ok("load_active_merge_handover_runs", "{}").as_array()->size(), 0u);
  // An unknown id is a successful call that answers null, whereas the blank id below is rejected.
  EXPECT_TRUE(ok("load_merge_handover_run", R"({"runId":"nope"})").is_null());
  EXPECT_EQ(refused("load_merge_handover_run", R"({"runId":"  "})"),
            "Database error: Invalid merge handover run: run_id must not be empty");
}

// Runs: the key is derived before any check and is the resolved path; a
// second run on the same folder (reached through a link) is refused by the
// unique index; completion waits for the target's agent to be gone.
TEST_F(HandoverBridgeTest, InteractiveHandoverRunCommands) {
  // The body has two faults, a blank run id and a folder that does not exist. The folder's error
  // is the one reported, which shows that the path is resolved first.
  EXPECT_EQ(refused("reserve_handover_run",
                    R"({"runId":" ","sourceSessionId":"a","sourceWorkspacePath":")" +
                        (root_.path() / "missing").string() + R"(","targetProvider":"codex","phase":"preparing"})"),
            "The handover workspace cannot be resolved exactly: No such file or directory (os error 2)");
  // The path is given with a trailing "/." to separate the two fields: the key holds the resolved
  // folder, while the path is kept as it was sent.
  auto run = ok("reserve_handover_run", R"({"runId":"h1","sourceSessionId":"a","sourceWorkspacePath":")" +
                                            project().string() + R"(/.","targetProvider":"codex","phase":"preparing"})");
  EXPECT_EQ(text(run, "sourceWorkspaceKey"), fs::canonical(project()).string());
  EXPECT_EQ(text(run, "sourceWorkspacePath"), project().string() + "/.");
  fs::create_directory_symlink(project(), root_.path() / "same");
  // Run id and source session both differ from h1; only the folder is shared. The link resolves to
  // the same key, so the unique constraint rejects the row.
  EXPECT_EQ(refused("reserve_handover_run", R"({"runId":"h2","sourceSessionId":"b","sourceWorkspacePath":")" +
                                                (root_.path() / "same").string() +
                                                R"(","targetProvider":"codex","phase":"preparing"})"),
            "Database error: Reserve handover run failed: UNIQUE constraint failed: handover_runs.source_workspace_key");

  run = ok("update_handover_run", R"({"runId":"h1","targetSessionId":"b","phase":"target_owned","status":"active"})");
  EXPECT_EQ(text(run, "targetSessionId"), "b");
  // The quotes are already escaped in this raw string, because it is pasted into the request as
  // the content of a JSON string. Its run, source and target ids agree with the record of h1.
  const std::string snapshot = R"({\"version\":1,\"run\":{\"id\":\"h1\",\"sourceSessionId\":\"a\",)"
                               R"(\"targetSessionId\":\"b\",\"phase\":\"executing\",\"target\":{\"provider\":\"codex\",)"
                               R"(\"model\":\"m\"}},\"composer\":{\"draft\":\"\",\"attachments\":[]}})";
  run = ok("save_handover_recovery_snapshot", R"({"runId":"h1","recoverySnapshot":")" + snapshot + R"("})");
  EXPECT_THAT(text(run, "recoverySnapshot"), HasSubstr(R"("version":1)"));
  EXPECT_EQ(ok("load_active_handover_runs", "{}").as_array()->size(), 1u);

  EXPECT_EQ(refused("complete_interactive_handover_run", R"({"runId":"nope"})"), "Handover run not found: nope");
  {
    // The session is stored under "b", the target set by the update above, so the run's target
    // counts as running. The inner block ends the lock before the next bridge call, which has to
    // consult the live agents itself.
    auto live = state_->live_agents.try_lock();
    ASSERT_TRUE(live.has_value());
    (**live)["b"] = std::make_unique<qz::testing::FakeAgentSession>(agents::AgentId::kCodex, "b");
  }
  EXPECT_EQ(refused("complete_interactive_handover_run", R"({"runId":"h1"})"),
            "Interactive handover ownership cannot be released while the target process is running");
  // The refused completion must leave the run active, so that it can be completed once the agent
  // is gone.
  EXPECT_EQ(text(ok("load_active_handover_runs", "{}").as_array()->front(), "status"), "active");
  {
    auto live = state_->live_agents.try_lock();
    ASSERT_TRUE(live.has_value());
    (**live).clear();
  }
  run = ok("complete_interactive_handover_run", R"({"runId":"h1"})");
  EXPECT_EQ(text(run, "status"), "completed");
  // A completed run takes no further updates, not even a change to failed.
  EXPECT_EQ(refused("update_handover_run", R"({"runId":"h1","phase":"target_owned","status":"failed"})"),
            "Database error: Handover run h1 is already terminal (completed)");
}

TEST_F(HandoverBridgeTest, LineageCommands) {
  // The body is left without its closing brace so that each save can add a model or just close it.
  // The provider is no known agent, and the save still succeeds, so the name is stored without
  // such a check.
  const std::string body =
      R"({"targetSessionId":"t","sourceSessionId":"s","sourceProvider":"not-an-agent","checkpointContent":"done")";
  auto lineage = ok("save_handover_lineage", body + R"(,"sourceModel":"m1"})");
  EXPECT_EQ(text(lineage, "sourceModel"), "m1");
  EXPECT_THAT(text(lineage, "createdAt"), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // A model omitted by the next save is gone.
  lineage = ok("save_handover_lineage", body + "}");
  EXPECT_EQ(text(lineage, "sourceModel"), "null");
  // Loading must give back the same record that the save answered, member for member.
  EXPECT_EQ(ok("load_handover_lineage", R"({"targetSessionId":"t"})"), lineage);
  EXPECT_TRUE(ok("load_handover_lineage", R"({"targetSessionId":"other"})").is_null());
  // Omitting the model is allowed and stores null, but a blank one is refused.
  EXPECT_EQ(refused("save_handover_lineage", body + R"(,"sourceModel":" "})"),
            "Database error: Invalid handover lineage: source_model must not be blank when provided");
}

// Modules are named by a plain stem: a name that could leave the guide
// folder is refused before anything is read. The installed files are read
// as any installed resource is, through a resource directory that is a link
// and through a module that is one.
TEST_F(HandoverBridgeTest, GuideModulesAreReadByPlainNameFromTheirFolder) {
  // SetUp has already handed over the resources path; only now does it come to exist, as a link to
  // the installed folder. Files written through guides therefore land in the installed folder.
  fs::create_directories(root_.path() / "installed" / "rirud-uvi");
  fs::create_directory_symlink(root_.path() / "installed", root_.path() / "resources");
  const fs::path guides = root_.path() / "resources" / "rirud-uvi";
  { std::ofstream(guides / "intro.md", std::ios::binary) << "\xEF\xBB\xBF# Intro\r\nText\n"; }
  { std::ofstream(root_.path() / "resources" / "x.md", std::ios::binary) << "shared"; }
  // The target lies outside the guide folder, yet reading the module "linked" must return its
  // content, "shared".
  fs::create_symlink(root_.path() / "resources" / "x.md", guides / "linked.md");

  // The byte order mark and the CRLF line end must come back unchanged.
  EXPECT_EQ(ok("read_rirud_uvi_module", R"({"moduleName":"intro"})"), json::Value("\xEF\xBB\xBF# Intro\r\nText\n"));
  // For "../x" there is a real x.md one level above the guides, so the refusal cannot come from a
  // missing file. The backslash name is doubled in the request because JSON requires it, while the
  // message shows it once.
  for (const char* name : {"../x", "a/b", "a\\b", "c:x", "..", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refused("read_rirud_uvi_module", std::string(R"({"moduleName":")") +
                                                   (std::string(name) == "a\\b" ? "a\\\\b" : name) + R"("})"),
              std::string("Invalid module name: ") + name);
  }
  EXPECT_EQ(refused("read_rirud_uvi_module", R"({"moduleName":"missing"})"),
            "Module not found: No such file or directory (os error 2)");
  EXPECT_EQ(ok("read_rirud_uvi_module", R"({"moduleName":"linked"})"), json::Value("shared"));
  // This name passes the name check and fails only at the lookup: "intro" reads intro.md, so
  // "intro.md" would need a file called intro.md.md.
  EXPECT_EQ(refused("read_rirud_uvi_module", R"({"moduleName":"intro.md"})"),
            "Module not found: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qz::lib::handover_bridge_test
