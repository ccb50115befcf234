// A documentation change set or a single document write killed with SIGKILL
// at its named steps, through the real executable, then a start on the same
// data folder: readers see the documents from before the set or the whole
// set, never part of it, and no temporary of the writer is left.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "support/bridge_test_client.hpp"

namespace qz::lib::documentation_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;

// A full set is ten writes: the two updates of the seeded documents come first, then these eight
// creates. The step numbers and expected file counts in the tests below rest on that, so changing
// this value means reworking them.
constexpr int kCreates = 8;

qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command, const std::string& body) {
  return AppProcess::invoke(bridge, command, body, 60);
}

// Builds one entry of a set's `changes` array. Only "update" sends the id and revision, as quoted
// strings; other operations send null for both, which is why the creates below can pass empty
// strings. The arguments are pasted in unescaped, so they must hold no quote or backslash.
std::string change_json(const std::string& operation, const std::string& id, const std::string& revision,
                        const std::string& title) {
  const std::string known = operation == "update" ? R"(")" + id + R"(")" : "null";
  const std::string expected = operation == "update" ? R"(")" + revision + R"(")" : "null";
  return R"({"operation":")" + operation + R"(","category":"operations","documentId":)" + known +
         R"(,"expectedRevision":)" + expected + R"(,"relativePath":null,"title":")" + title +
         R"(","description":"Set","tags":[],"features":[],"applicationSections":[],"sourcePaths":[],)"
         R"("relatedDocs":[],"content":"# )" +
         title + R"(\n\nWritten by the set.\n"})";
}

// Every hidden temporary below `folder`.
std::vector<std::string> temporaries_below(const fs::path& folder) {
  // Errors go to `error` instead of being thrown: a folder that does not exist gives an empty
  // list, and a failure midway ends the walk with what was found so far. Directory order is
  // unspecified, which is harmless while the tests expect at most one entry.
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The test is by name alone, so a user's file such as `.notes.md.draft.tmp` is listed too. The
    // write test below counts on that.
    if (name.starts_with('.') && name.ends_with(".tmp")) found.push_back(it->path().string());
  }
  return found;
}

// Counts the documents on disk by extension. A hidden temporary ends in `.tmp`, so it does not
// count even when `.md` occurs earlier in its name, and README.md is left out.
int markdown_files_below(const fs::path& folder) {
  int files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".md" && it->path().filename() != "README.md") ++files;
  }
  return files;
}

// Holds one data folder and one workspace across several processes. A test calls start_seeded()
// first, then run_killed(), then starts another AppProcess on the same sandbox and compares what
// it finds with `seeded_`.
class DocumentationKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = sandbox_.root() / "project";
    fs::create_directories(workspace_);
  }

  [[nodiscard]] fs::path documentation() const { return workspace_ / "docs" / "documentation"; }
  // Gives just the `"scope"` member without enclosing braces, so callers add the opening brace
  // before it and a comma before whatever follows.
  [[nodiscard]] std::string scope() const {
    return R"("scope":{"projectPath":")" + workspace_.string() + R"(","workspaceRoot":null})";
  }

  // Two documents of an earlier run, to be updated by the killed set.
  void seed(const AppProcess::Bridge& bridge) {
    for (const char* title : {"Backups", "Restores"}) {
      auto created = call(bridge, "documentation_create_document",
                          "{" + scope() + R"(,"draft":{"title":")" + title +
                              R"(","description":"Seeded","category":"operations","tags":[],)"
                              R"("content":"# Seeded\n","relativePath":null}})");
      // A failed ASSERT leaves only seed(); start_seeded() carries on. The tests stop because they
      // wrap start_seeded() in ASSERT_NO_FATAL_FAILURE, which also notices failures in nested
      // calls.
      ASSERT_EQ(created.status, 200) << created.body;
      auto parsed = json::parse(created.body);
      ASSERT_TRUE(parsed.has_value());
      seeded_[*parsed->find("id")->as_string()] = *parsed->find("revision")->as_string();
    }
  }

  // The two updates, then the creates.
  [[nodiscard]] std::string change_set() const {
    std::string changes;
    // The map iterates in id order, so the updates go out by id and not in the order the documents
    // were seeded. The title takes six characters of the id from index 4; an id shorter than four
    // characters would make substr throw.
    for (const auto& [id, revision] : seeded_) {
      changes += (changes.empty() ? "" : ",") + change_json("update", id, revision, "Updated " + id.substr(4, 6));
    }
    // The comma is unconditional because the updates already stand before it; with an empty
    // `seeded_` the array would start with a comma and not parse.
    for (int i = 0; i < kCreates; ++i) changes += "," + change_json("create", "", "", "Created " + std::to_string(i));
    return "{" + scope() + R"(,"request":{"schemaVersion":1,"sourceSessionId":"session-1","summary":"Kill",)"
                           R"("changes":[)" +
           changes + "]}}";
  }

  // The revision of each document `documentation_reindex` lists.
  std::map<std::string, std::string> reindexed(const AppProcess::Bridge& bridge) {
    std::map<std::string, std::string> listed;
    auto reply = call(bridge, "documentation_reindex", "{" + scope() + "}");
    // This has to be EXPECT, since ASSERT cannot be used in a function that returns a value. A
    // reply that does not parse or has no `documents` gives an empty map, which then fails the
    // caller's comparison.
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto parsed = json::parse(reply.body);
    if (!parsed.has_value() || parsed->find("documents") == nullptr) return listed;
    for (const auto& document : *parsed->find("documents")->as_array()) {
      listed[*document.find("id")->as_string()] = *document.find("revision")->as_string();
    }
    return listed;
  }

  // Starts the core with the kill step, sends `command`, and waits for the
  // kill; returns the second core's bridge on the same data folder.
  void run_killed(const std::string& step, const std::string& command, const std::string& body) {
    // The step is set in the sandbox before the process is built from it, and removed once the
    // process has died, so that the next start on this sandbox does not carry it. The caller
    // starts that next process itself.
    sandbox_.set_env("QUILLARBOR_KILL_AT", step);
    AppProcess killed(sandbox_, {});
    auto bridge = killed.wait_for_bridge();
    ASSERT_TRUE(bridge);
    // The reply is ignored, because the process is meant to die while handling this request. The
    // exit status below is what decides.
    call(*bridge, command, body);
    // Death by a signal is expected as 128 plus its number, the shell convention: SIGKILL is 9, so
    // 137. A process that missed the step and ended normally fails here.
    ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.stderr_text();
    sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  }

  void start_seeded() {
    AppProcess setup(sandbox_, {});
    auto bridge = setup.wait_for_bridge();
    ASSERT_TRUE(bridge);
    seed(*bridge);
    // The seeding process must end cleanly before the next one uses the data folder, so that
    // anything unfinished found later comes from the killed run.
    setup.send_signal(SIGTERM);
    ASSERT_EQ(setup.wait(), 0) << setup.stderr_text();
  }

  AppSandbox sandbox_;
  fs::path workspace_;
  // Document id to revision as first created. It supplies the `expectedRevision` of the updates
  // and is also the state an undo must bring back.
  std::map<std::string, std::string> seeded_;
};

// One kill point. A `#n` in the step picks its n-th occurrence: `written#6` dies with six
// documents written, while `temporary_created#4` dies inside the fourth write with three finished.
struct SetKill {
  const char* step;
  int written_before_kill;  // set documents on disk when the core dies
};
// GoogleTest finds this by argument-dependent lookup and prints the step name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SetKill& kill, std::ostream* out) { *out << kill.step; }

class ChangeSetKillTest : public DocumentationKillTest, public ::testing::WithParamInterface<SetKill> {};

// A kill anywhere inside a set used to leave the written part on disk, and
// the next reindex listed it.
TEST_P(ChangeSetKillTest, NextStartUndoesTheUnfinishedSet) {
  const SetKill& kill = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_seeded());
  const int before = markdown_files_below(documentation());
  ASSERT_NO_FATAL_FAILURE(run_killed(kill.step, "documentation_apply_changes", change_set()));
  // The kill landed inside the set: the first writes are on disk.
  const int creates_on_disk = std::max(0, kill.written_before_kill - 2);
  ASSERT_EQ(markdown_files_below(documentation()), before + creates_on_disk);

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  // Comparing whole maps checks three things at once: no created document is listed, no seeded one
  // is missing, and the updated ones are back at their first revision.
  EXPECT_EQ(reindexed(*bridge), seeded_) << second.stderr_text();
  EXPECT_EQ(markdown_files_below(documentation()), before);
  EXPECT_EQ(temporaries_below(documentation()), std::vector<std::string>{});
  // Passes when the folder is missing or empty. The exists() check must come first, because
  // is_empty() throws on a missing path.
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "documentation-change-sets") &&
               !fs::is_empty(sandbox_.data_dir() / "documentation-change-sets"));

  // The same set applies whole afterwards.
  auto applied = call(*bridge, "documentation_apply_changes", change_set());
  EXPECT_EQ(applied.status, 200) << applied.body;
  // Two seeded documents plus eight creates make ten. The set sends the seeded revisions as
  // expected ones again, so it also relies on the undo having restored them.
  EXPECT_EQ(reindexed(*bridge).size(), seeded_.size() + kCreates);
}

// The points run from before the first write, through kills between writes and inside a single
// write, to after the tenth write. The two `documentation_write` rows have one document fewer than
// their number, because the write they interrupt never finished.
INSTANTIATE_TEST_SUITE_P(Steps, ChangeSetKillTest,
                         ::testing::Values(SetKill{"documentation_change_set.recorded", 0},
                                           SetKill{"documentation_change_set.written#1", 1},
                                           SetKill{"documentation_change_set.written#6", 6},
                                           SetKill{"documentation_change_set.written#10", 10},
                                           SetKill{"documentation_write.temporary_created#4", 3},
                                           SetKill{"documentation_write.before_rename#7", 6},
                                           SetKill{"documentation_change_set.indexed", 10}),
                         [](const auto& info) {
                           std::string name = info.param.step;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // `documentation_change_set.written#1` becomes
                             // `documentation_change_set_written_1`. The cast matters because
                             // isalnum() is undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A file the set wrote and someone changed before the next start is left as
// it is; the rest of the set is undone.
TEST_F(DocumentationKillTest, UndoLeavesAFileChangedSinceTheSetWroteIt) {
  ASSERT_NO_FATAL_FAILURE(start_seeded());
  const int before = markdown_files_below(documentation());
  // Five writes are the two updates and the creates 0 to 2, so the file edited below is already on
  // disk.
  ASSERT_NO_FATAL_FAILURE(run_killed("documentation_change_set.written#5", "documentation_apply_changes", change_set()));
  fs::path edited;
  for (const auto& entry : fs::directory_iterator(documentation() / "operations")) {
    if (entry.path().filename().string().starts_with("created-0")) edited = entry.path();
  }
  ASSERT_FALSE(edited.empty());
  // The added line makes the content differ from what the set wrote, which is how the undo can
  // tell that the file has been changed since.
  lib::testing::write_text_file(edited, lib::testing::read_text_file(edited) + "\nThe user's own line.\n");

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_NE(second.stderr_text().find(" was not rolled back: documentation conflict"), std::string::npos)
      << second.stderr_text();
  EXPECT_TRUE(fs::exists(edited));
  // Three creates were on disk; two are removed and the edited one stays, hence one more than
  // before. The two updates are still undone, as the loop at the end checks.
  EXPECT_EQ(markdown_files_below(documentation()), before + 1);
  const auto listed = reindexed(*bridge);
  EXPECT_EQ(listed.size(), seeded_.size() + 1);
  for (const auto& [id, revision] : seeded_) EXPECT_EQ(listed.at(id), revision) << id;
}

// A set the start could not reach (its workspace moved away meanwhile) is
// undone before the next set of that workspace is planned.
TEST_F(DocumentationKillTest, UnreachableSetIsUndoneBeforeTheNextSet) {
  ASSERT_NO_FATAL_FAILURE(start_seeded());
  const int before = markdown_files_below(documentation());
  ASSERT_NO_FATAL_FAILURE(run_killed("documentation_change_set.written#6", "documentation_apply_changes", change_set()));
  const fs::path away = sandbox_.root() / "moved";
  // With the folder renamed, the path recorded for the set no longer exists when the next process
  // starts, so the undo at start must fail and be kept for later.
  fs::rename(workspace_, away);

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_NE(second.stderr_text().find("Could not undo the interrupted documentation change set"), std::string::npos)
      << second.stderr_text();
  fs::rename(away, workspace_);
  // Six writes left four new files. Finding all four shows that the start undid nothing, so the
  // removal checked below is the work of the next set.
  ASSERT_EQ(markdown_files_below(documentation()), before + 4);

  auto one = call(*bridge, "documentation_apply_changes",
                  "{" + scope() + R"(,"request":{"schemaVersion":1,"sourceSessionId":"session-2","summary":"",)"
                                  R"("changes":[)" +
                      change_json("create", "", "", "Afterwards") + "]}}");
  ASSERT_EQ(one.status, 200) << one.body;
  // The four leftovers are gone and the single new document is there: before + 4 - 4 + 1. The loop
  // below shows that the two interrupted updates were put back as well.
  EXPECT_EQ(markdown_files_below(documentation()), before + 1);
  const auto listed = reindexed(*bridge);
  EXPECT_EQ(listed.size(), seeded_.size() + 1);
  for (const auto& [id, revision] : seeded_) EXPECT_EQ(listed.at(id), revision) << id;
}

// A kill inside one document write outside a set. `command` is put between `documentation_` and
// `_document` to form the bridge command, so "save" calls `documentation_save_document`.
struct WriteKill {
  const char* step;
  const char* command;  // "create" or "save"
};
void PrintTo(const WriteKill& kill, std::ostream* out) { *out << kill.command << " " << kill.step; }

class DocumentWriteKillTest : public DocumentationKillTest, public ::testing::WithParamInterface<WriteKill> {};

// A killed document write used to leave its hidden temporary for good.
TEST_P(DocumentWriteKillTest, NextStartRemovesTheTemporary) {
  const WriteKill& kill = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_seeded());
  // These are references into `seeded_`, which must not change while they are in use. Only the
  // "save" body needs them; "create" sends a new draft in another category.
  const auto& [id, revision] = *seeded_.begin();
  const std::string body =
      std::string(kill.command) == "create"
          ? "{" + scope() + R"(,"draft":{"title":"Killed","description":"","category":"coding","tags":[],)"
                            R"("content":"# Killed\n","relativePath":null}})"
          : "{" + scope() + R"(,"documentId":")" + id + R"(","content":"# Saved\n","expectedRevision":")" + revision +
                R"("})";
  ASSERT_NO_FATAL_FAILURE(run_killed(kill.step, std::string("documentation_") + kill.command +
                                                    "_document", body));
  // Exactly one temporary proves that the kill fell between creating the file and renaming it.
  // Without this check the test could pass with nothing to clean up.
  ASSERT_EQ(temporaries_below(documentation()).size(), 1U);
  // A hidden file of the user's that only looks like a temporary stays.
  const fs::path own = documentation() / "coding" / ".notes.md.draft.tmp";
  lib::testing::write_text_file(own, "mine\n");

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  // The exact list checks both sides: the killed write's temporary is gone, and the user's file,
  // which matches the same name pattern, is still there.
  EXPECT_EQ(temporaries_below(documentation()), std::vector<std::string>{own.string()}) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find("Removed the unfinished documentation write"), std::string::npos);
  // A killed create leaves no document behind, and a killed save leaves the old revision in place,
  // so the seeded state is expected for both commands.
  EXPECT_EQ(reindexed(*bridge), seeded_);
  // A second start finds nothing more to do.
  second.send_signal(SIGTERM);
  ASSERT_EQ(second.wait(), 0);
  AppProcess third(sandbox_, {});
  ASSERT_TRUE(third.wait_for_bridge());
  // The user's `.tmp` file is still in the folder, so this also shows that its presence alone does
  // not bring the message up at each start.
  EXPECT_EQ(third.stderr_text().find("Removed the unfinished documentation write"), std::string::npos)
      << third.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Steps, DocumentWriteKillTest,
                         ::testing::Values(WriteKill{"documentation_write.temporary_created", "create"},
                                           WriteKill{"documentation_write.before_rename", "create"},
                                           WriteKill{"documentation_write.before_rename", "save"}),
                         [](const auto& info) {
                           // The command leads the name because
                           // `documentation_write.before_rename` occurs twice; without it two
                           // tests would share a name, which GoogleTest rejects.
                           std::string name = std::string(info.param.command) + "_" + info.param.step;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qz::lib::documentation_kill_test
