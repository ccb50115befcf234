// The documentation commands through the command table, on a real git
// repository in a temp folder and the session database.

#include "commands/documentation/documentation_subsystem.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agents/app_state.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "commands/merge_integration/merge_integration_subsystem.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "documentation/documentation_service.hpp"
#include "merge_integration/merge_integration_service.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "support/git_repo.hpp"
#include "support/managed_session_tables.hpp"
#include "support/session_database.hpp"
#include "support/supervised_git_switch.hpp"
#include "support/text_file.hpp"

namespace qz::commands {
namespace {

namespace fs = std::filesystem;
using command_testing::run_command;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fixture binds both the documentation and the merge integration commands, because one test
// has to reserve an integration run before it can see the documentation commands refused. Both
// services are built on the same session database, so a run reserved through one is visible to the
// other. Members are built in declaration order, and several depend on earlier ones: home_env
// reads home, and state reads db.
class DocumentationCommandsTest : public ::testing::Test {
 protected:
  DocumentationCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::documentation_subsystem());
    command_testing::bind_subsystem(table, subsystems::merge_integration_subsystem());
    app.state().manage(state);
    qz::testing::manage_session_tables(app.state(), state);
    app.state().manage(std::make_shared<merge_integration::MergeIntegrationService>(*db.database()));
    app.state().manage(std::make_shared<documentation::DocumentationService>(*db.database()));
    // The first commit gives the repository a HEAD, which created documents record and which the
    // worktree in the supervised test branches from.
    repo.commit_file("README.md", "base\n", "base");
  }

  // Flattens an outcome to one comparable string. Errors are JSON too, so a text error appears in
  // quotes after "err ", which is why the expected strings carry escaped quotes.
  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  // The answer's JSON, failing the test on an error.
  json::Value ok(std::string_view name, const std::string& args) {
    const std::string answer = call(name, args);
    // EXPECT is used because gtest's fatal assertions need a function that returns void. On an
    // error the helper records the failure and returns a null value.
    EXPECT_THAT(answer, StartsWith("ok ")) << name;
    if (!answer.starts_with("ok ")) return json::Value();
    return json::parse(answer.substr(3)).value();
  }
  // The object form of the scope without a workspaceRoot member. The path goes through the JSON
  // writer so that it is escaped properly.
  std::string scope() const {
    return R"("scope":{"projectPath":)" + json::to_string(json::Value(repo.path().string())) + "}";
  }
  // Takes the remaining members as raw JSON without a leading comma: passing "limit":5 gives an
  // object holding the scope, a comma and "limit":5. With no argument the object holds the scope
  // alone.
  std::string with_scope(const std::string& rest = "") const { return "{" + scope() + (rest.empty() ? "" : "," + rest) + "}"; }
  // The key must be present and hold a string, since both lookups are dereferenced directly.
  // Members that may be absent are tested with find instead.
  static std::string text(const json::Value& value, std::string_view key) { return *value.find(key)->as_string(); }
  static std::string quoted(const std::string& value) { return json::to_string(json::Value(value)); }
  fs::path root() const { return repo.path() / "docs" / "documentation"; }

  qz::testing::ScopedTempDir home;
  // Declared after home, whose path it needs, and before db and repo, so HOME already points into
  // the temp folder while those two are built.
  qz::testing::ScopedEnv home_env{"HOME", home.path().string()};
  qz::testing::SessionDatabase db;
  qz::testing::GitRepo repo;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  // Initialised from db.database(), so it has to stay below db in this list.
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(db.database());
};

// A workspace's documentation from nothing to a deleted document, every
// command on its main road, the revision checks on the way.
TEST_F(DocumentationCommandsTest, ADocumentLivesFromCreateToPermanentDelete) {
  // A workspace that was never initialised is an ordinary answer, not an error: the five
  // categories are listed with zero counts, and the revision is empty.
  EXPECT_EQ(call("documentation_get_workspace", with_scope()),
            R"(ok {"initialized":false,"rootRelativePath":"docs/documentation","manifestRevision":"","documents":[],)"
            R"("categories":[{"id":"deployment","label":"Deployment","count":0},{"id":"operations","label":)"
            R"("Operations","count":0},{"id":"configuration","label":"Configuration","count":0},{"id":"coding",)"
            R"("label":"Coding","count":0},{"id":"end-user","label":"End user","count":0}],"indexedAt":null,)"
            R"("stale":false})");
  // Asking about the workspace must not create anything on disk; only the initialise call below
  // does.
  EXPECT_FALSE(fs::exists(repo.path() / "docs"));

  const auto initialized = ok("documentation_initialize", with_scope());
  EXPECT_EQ(initialized.find("initialized")->as_bool(), true);
  // The five category folders, plus the archive folder, which is not a category in the answer
  // above.
  for (const char* folder : {"deployment", "operations", "configuration", "coding", "end-user", "archive"}) {
    EXPECT_TRUE(fs::is_directory(root() / folder)) << folder;
  }
  // The exact sizes pin the two seeded files to the byte, so a change of their wording needs new
  // numbers here.
  EXPECT_EQ(fs::file_size(root() / "README.md"), 607U);
  EXPECT_EQ(fs::file_size(root() / ".gitignore"), 79U);
  const std::string index = qz::testing::read_text_file(root() / "docu.json");
  // The revision in the answer and the one in the index file must be the same value.
  EXPECT_THAT(index, HasSubstr("\"manifestRevision\": \"" + text(initialized, "manifestRevision") + "\""));
  EXPECT_TRUE(index.ends_with("}\n"));
  // An unchanged tree leaves the catalogue alone.
  const auto written_at = fs::last_write_time(root() / "docu.json");
  const auto reopened = ok("documentation_get_workspace", with_scope());
  EXPECT_EQ(text(reopened, "manifestRevision"), text(initialized, "manifestRevision"));
  // The write time catches a rewrite with identical bytes, which comparing revisions alone would
  // miss.
  EXPECT_EQ(fs::last_write_time(root() / "docu.json"), written_at);

  const auto created =
      ok("documentation_create_document", with_scope(R"("draft":{"title":"  Build & Deploy!  ","category":"coding"})"));
  const std::string id = text(created, "id");
  // A fatal check, because the next line cuts a piece out of the id and needs it to be long
  // enough.
  ASSERT_EQ(id.size(), 36U);
  // The file name is a slug of the title plus six characters of the id, starting at its fifth. An
  // id beginning 0123456789 would give coding/build-deploy-456789.md. The stored title is only
  // trimmed and keeps its punctuation.
  EXPECT_EQ(text(created, "relativePath"), "coding/build-deploy-" + id.substr(4, 6) + ".md");
  EXPECT_EQ(text(created, "title"), "Build & Deploy!");
  EXPECT_EQ(json::to_string(*created.find("branches")), R"(["main"])");
  // git ends its output with a newline; the first 40 characters are the commit hash alone.
  const std::string head = repo.git_output("rev-parse HEAD").substr(0, 40);
  EXPECT_EQ(json::to_string(*created.find("commits")), "[" + quoted(head) + "]");
  // The member is absent until the document is archived, rather than present as null.
  EXPECT_EQ(created.find("archivedFrom"), nullptr);
  const std::string first = text(created, "revision");

  const std::string doc = R"("documentId":)" + quoted(id);
  // Every successful change yields a new revision, and the next change has to quote it. The steps
  // below therefore pass revisions along from answer to answer and cannot be reordered freely.
  const auto saved = ok("documentation_save_document",
                        with_scope(doc + R"(,"content":"Run make.","expectedRevision":)" + quoted(first)));
  const std::string second = text(saved, "revision");
  EXPECT_EQ(text(saved, "content"), "Run make.");
  // The first revision is stale after the save above. The error names both the revision that was
  // sent and the one that was found.
  EXPECT_EQ(call("documentation_save_document",
                 with_scope(doc + R"(,"content":"x","expectedRevision":)" + quoted(first))),
            "err \"documentation conflict: expected revision " + first + ", found " + second + "\"");

  // An oversized body is refused before the file is touched.
  const std::string on_disk = qz::testing::read_text_file(root() / text(saved, "relativePath"));
  // The body is 2097100 bytes, 52 below the limit, and is still refused, so the limit counts more
  // than the body alone. The revision sent is the current one, which rules out a conflict as the
  // cause.
  EXPECT_EQ(call("documentation_save_document", with_scope(doc + R"(,"content":)" + quoted(std::string(2097100, 'x')) +
                                                               R"(,"expectedRevision":)" + quoted(second))),
            R"(err "invalid documentation document: content exceeds the 2097152-byte limit")");
  EXPECT_EQ(qz::testing::read_text_file(root() / text(saved, "relativePath")), on_disk);

  const auto read = ok("documentation_read_document", with_scope(doc));
  // Neither of the two refused saves moved the revision.
  EXPECT_EQ(text(read, "revision"), second);
  const auto found = ok("documentation_search", with_scope(R"("query":"make","limit":5)"));
  EXPECT_EQ(json::to_string(*found.find("total")), "1");

  const auto updated = ok("documentation_update_document_metadata",
                          with_scope(doc + R"(,"metadata":{"title":"Build","tags":["b"," a","A"]},"expectedRevision":)" +
                                     quoted(second)));
  // Tags are trimmed, lower-cased, stripped of duplicates and sorted: "b", " a" and "A" become a
  // and b.
  EXPECT_EQ(json::to_string(*updated.find("tags")), R"(["a","b"])");
  // The guides folder does not exist yet, so the move has to create it. The document is addressed
  // by its id, so the same arguments keep working after its path changes.
  const auto moved = ok("documentation_move_document",
                        with_scope(doc + R"(,"newRelativePath":"coding/guides/build.md","expectedRevision":)" +
                                   quoted(text(updated, "revision"))));
  EXPECT_EQ(text(moved, "relativePath"), "coding/guides/build.md");
  EXPECT_FALSE(fs::exists(root() / text(updated, "relativePath")));

  const auto archived =
      ok("documentation_archive_document", with_scope(doc + R"(,"expectedRevision":)" + quoted(text(moved, "revision"))));
  // Archiving puts the whole relative path under archive/ and remembers the old one in
  // archivedFrom, which restoring uses and then removes.
  EXPECT_EQ(text(archived, "relativePath"), "archive/coding/guides/build.md");
  EXPECT_EQ(text(archived, "archivedFrom"), "coding/guides/build.md");
  EXPECT_EQ(text(archived, "status"), "archived");
  const auto restored = ok("documentation_restore_document",
                           with_scope(doc + R"(,"expectedRevision":)" + quoted(text(archived, "revision"))));
  EXPECT_EQ(text(restored, "relativePath"), "coding/guides/build.md");
  EXPECT_EQ(restored.find("archivedFrom"), nullptr);
  // The revision is current and the confirmation is given, so the refusal can only come from the
  // document not being archived.
  EXPECT_EQ(call("documentation_delete_document",
                 with_scope(doc + R"(,"expectedRevision":)" + quoted(text(restored, "revision")) + R"(,"permanent":true)")),
            R"(err "invalid documentation document: archive the document before permanent deletion")");
  // Archiving again after a restore lands on the same archive path, and this second archiving is
  // what permits the deletion below.
  const auto again = ok("documentation_archive_document",
                        with_scope(doc + R"(,"expectedRevision":)" + quoted(text(restored, "revision"))));
  EXPECT_EQ(call("documentation_delete_document",
                 with_scope(doc + R"(,"expectedRevision":)" + quoted(text(again, "revision")) + R"(,"permanent":true)")),
            "ok null");
  // Deletion removes the document but leaves the archive folders that held it.
  EXPECT_TRUE(fs::is_directory(root() / "archive" / "coding" / "guides"));
  const auto workspace = ok("documentation_reindex", with_scope());
  EXPECT_TRUE(workspace.find("documents")->as_array()->empty());
  EXPECT_EQ(call("documentation_read_document", with_scope(doc)), "err \"documentation document not found: " + id + "\"");
}

// A change set is planned whole: an invalid second change writes nothing;
// a valid set writes its documents and reports the indexed workspace.
TEST_F(DocumentationCommandsTest, AChangeSetIsAppliedWholeOrNotAtAll) {
  const std::string good = R"({"operation":"create","category":"coding","title":"Guide","content":"Body"})";
  // This change is well formed apart from its empty title, so it fails on content and not on its
  // shape.
  const std::string bad = R"({"operation":"create","category":"coding","title":""})";
  // The good change comes first on purpose: applying the changes one by one would already have
  // written it before the bad one was reached.
  EXPECT_EQ(call("documentation_apply_changes",
                 with_scope(R"("request":{"schemaVersion":1,"sourceSessionId":"s-1","changes":[)" + good + "," + bad + "]}")),
            R"(err "invalid documentation document: title must be a non-empty single line of at most 240 characters")");
  EXPECT_TRUE(fs::is_empty(root() / "coding"));
  // The refused call still set up the folders and the README, but it wrote no document and no
  // index.
  EXPECT_FALSE(fs::exists(root() / "docu.json"));
  EXPECT_TRUE(fs::exists(root() / "README.md"));

  // The same change is sent twice, which is allowed: each copy becomes its own document under its
  // own path.
  const auto applied = ok("documentation_apply_changes",
                          with_scope(R"("request":{"schemaVersion":1,"sourceSessionId":"s-1","summary":"s","changes":[)" +
                                     good + "," + good + "]}"));
  const auto& documents = *applied.find("documents")->as_array();
  ASSERT_EQ(documents.size(), 2U);
  EXPECT_EQ(json::to_string(*documents[0].find("sourceSessions")), R"(["s-1"])");
  // One timestamp is used for the whole set, so its documents carry equal update times.
  EXPECT_EQ(text(documents[0], "updatedAt"), text(documents[1], "updatedAt"));
  EXPECT_NE(text(documents[0], "relativePath"), text(documents[1], "relativePath"));
  EXPECT_EQ(applied.find("workspace")->find("documents")->as_array()->size(), 2U);
  // The schema version is checked even when the list of changes is empty.
  EXPECT_EQ(call("documentation_apply_changes",
                 with_scope(R"("request":{"schemaVersion":2,"sourceSessionId":"s","changes":[]})")),
            R"(err "invalid documentation document: unsupported change-set schemaVersion 2")");
}

// While a supervised integration owns the project every asynchronous
// command answers the guard's text; reading and searching still answer.
TEST_F(DocumentationCommandsTest, ASupervisedIntegrationRefusesEveryWriteButNotTheReads) {
  // Created before the run is reserved, since creating is one of the commands that are refused
  // afterwards.
  const auto created = ok("documentation_create_document", with_scope(R"("draft":{"title":"Guide","category":"coding"})"));
  // The id and revision are both real and current, so the refusals below cannot be mistaken for a
  // missing document or a conflict.
  const std::string doc = R"("documentId":)" + quoted(text(created, "id")) + R"(,"expectedRevision":)" +
                          quoted(text(created, "revision"));

  // A named local, so that it stays in force until the test ends; the same holds for the temp
  // folder of the worktree.
  qz::testing::SupervisedGitSwitchFixture switch_on;
  qz::testing::ScopedTempDir trees;
  const auto worktree = trees.path() / "wt";
  repo.git("worktree add -q -b qz/r " + qz::testing::shell_quote(worktree.string()));
  // The session row and the run below must agree on the session id, project path, worktree path
  // and branch.
  db.sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, "
                     "branch) VALUES ('s-r', 'n', '{}', 'connected', '2026-01-01', 'worktree', '{}', 'qz/r')",
                     repo.path().string(), worktree.string()));
  storage::MergeIntegrationRun run;
  run.id = "r";
  run.session_id = "s-r";
  run.project_path = repo.path().string();
  run.worktree_path = worktree.string();
  run.source_branch = "qz/r";
  run.base_branch = "main";
  run.intent = "commit_merge_keep_open";
  run.phase = run.resume_phase = "preflight";
  run.status = "queued";
  run.message = "Queued";
  run.max_repair_attempts = 3;
  run.created_at = run.updated_at = "2026-01-01T00:00:00.000Z";
  // Fatal, because without a reserved run the loop below would have no guard to test.
  ASSERT_THAT(call("reserve_merge_integration_run", R"({"run":)" + json::encode_text(run) + "}"), HasSubstr("ok "));

  const std::string refused =
      "err \"Supervised Git integration r owns this repository/worktree. Continue or safely cancel its persistent "
      "receipt before running another repository write.\"";
  // Opening and reindexing the workspace are refused along with the plain writes. The restore
  // entry names a document that was never archived and still gets the guard's text, so the guard
  // answers before the document's state is considered.
  const std::pair<const char*, std::string> writes[] = {
      {"documentation_get_workspace", with_scope()},
      {"documentation_initialize", with_scope()},
      {"documentation_reindex", with_scope()},
      {"documentation_create_document", with_scope(R"("draft":{"title":"x","category":"coding"})")},
      {"documentation_save_document", with_scope(doc + R"(,"content":"x")")},
      {"documentation_update_document_metadata", with_scope(doc + R"(,"metadata":{"title":"x"})")},
      {"documentation_move_document", with_scope(doc + R"(,"newRelativePath":"coding/x.md")")},
      {"documentation_archive_document", with_scope(doc)},
      {"documentation_restore_document", with_scope(doc)},
      {"documentation_delete_document", with_scope(doc + R"(,"permanent":true)")},
      {"documentation_apply_changes",
       with_scope(R"("request":{"schemaVersion":1,"sourceSessionId":"s","changes":[{"operation":"create",)"
                  R"("category":"coding","title":"x"}]})")},
  };
  for (const auto& [name, args] : writes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, args), refused);
  }
  EXPECT_THAT(call("documentation_read_document", with_scope(R"("documentId":)" + quoted(text(created, "id")))),
              StartsWith("ok "));
  // The limit is left out here, so it is an optional argument.
  EXPECT_THAT(call("documentation_search", with_scope(R"("query":"guide")")), HasSubstr(R"("total":1)"));
}

// Scopes: the array form, an empty workspace root, a malformed argument.
TEST_F(DocumentationCommandsTest, ScopesAreReadInBothForms) {
  const std::string path = quoted(repo.path().string());
  // In the array form the project path is the first element.
  EXPECT_THAT(call("documentation_get_workspace", R"({"scope":[)" + path + "]}"), HasSubstr(R"("initialized":false)"));
  // An empty workspaceRoot is an error and is not treated as if the member were left out.
  EXPECT_EQ(call("documentation_get_workspace", R"({"scope":{"projectPath":)" + path + R"(,"workspaceRoot":""}})"),
            R"(err "invalid documentation path: workspace root is empty or contains NUL")");
  // A string in place of the boolean fails while the arguments are read, so only the argument's
  // name is checked in the message.
  EXPECT_THAT(call("documentation_delete_document", with_scope(R"("documentId":"x","expectedRevision":"","permanent":"yes")")),
              HasSubstr("permanent"));
  // No document has the id x, yet the answer is about the confirmation: that check comes before
  // the lookup.
  EXPECT_EQ(call("documentation_delete_document", with_scope(R"("documentId":"x","expectedRevision":"","permanent":false)")),
            R"(err "invalid documentation document: permanent confirmation is required")");
}

}  // namespace
}  // namespace qz::commands
