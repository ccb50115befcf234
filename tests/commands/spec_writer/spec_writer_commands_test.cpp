/*
 * Runs the spec writer commands end to end on a temporary git repository, with the recall commands
 * bound beside them because saved specs and failed parity checks leave notes that recall later
 * serves. Settings come from a file in a redirected data directory, and provider calls go to a
 * local fake. The tests follow data across these parts, from a command's JSON through files and
 * links on disk to notes, context text and task plans in the database, and check that refused
 * operations leave files untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/lifecycle/command_driver.hpp"
#include "commands/recall/recall_subsystem.hpp"
#include "commands/spec_writer/spec_writer_subsystem.hpp"
#include "core/json/writer.hpp"
#include "core/time/clock.hpp"
#include "documentation/spec_writer/spec_writer_service.hpp"
#include "fakes/fake_provider.hpp"
#include "recall/recall_service.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;
using ::testing::HasSubstr;
using ::testing::Not;

// Turns text into a JSON string literal with its quotes. It builds arguments and expected answers
// alike, so both sides escape paths and line breaks in the same way.
std::string quoted(const std::string& text) { return json::to_string(json::Value(text)); }

class SpecWriterCommandsTest : public ::testing::Test {
 protected:
  SpecWriterCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::spec_writer_subsystem());
    // Needed because some tests reindex or query notes through recall's own commands, using the
    // same table, application and database.
    command_testing::bind_subsystem(table, subsystems::recall_subsystem());
    app.state().manage(std::make_shared<documentation::SpecWriterService>(*db.database()));
    app.state().manage(std::make_shared<recall::RecallService>(*db.database()));
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // command can read it. The directory and the environment variable are set up by then, being
    // members.
    std::ofstream(data.path() / "settings.json") << R"({"recall":{"enabled":true,"mode":"suggested"}})";
  }
  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  [[nodiscard]] std::string project() const { return repo.path().string(); }
  // The answer on success is the path of the saved file, and the overwrite flag is written as a
  // bare JSON boolean.
  std::string save(const std::string& name, const std::string& content, bool overwrite) {
    return call("save_spec_document", R"({"projectPath":)" + quoted(project()) + R"(,"filename":)" + quoted(name) +
                                          R"(,"content":)" + quoted(content) + R"(,"overwrite":)" +
                                          (overwrite ? "true" : "false") + "}");
  }

  // Comes before data_dir, whose initialiser reads this path; the constructor body relies on both.
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", data.path().string()};
  qz::testing::SessionDatabase db;
  qz::testing::GitRepo repo;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
};

TEST_F(SpecWriterCommandsTest, SavingASpecWritesItAndItsDecisionNote) {
  // The path in backticks under "Files to modify" is what ends up in the note's source_paths, so
  // heading and list format matter here.
  const std::string spec = "# Plan\n\n## Files to modify\n\n- `src/a.ts`\n";
  const std::string path = project() + "/docs/specs/plan.md";
  EXPECT_EQ(save("plan.md", spec, false), "ok " + quoted(path));
  EXPECT_EQ(qz::testing::read_text_file(path), spec);
  const std::string note = qz::testing::read_text_file(repo.path() / ".recall/notes/decisions/plan.md");
  EXPECT_THAT(note, HasSubstr("source_paths:\n  - src/a.ts\n"));
  EXPECT_THAT(note, HasSubstr("## Source\n\nFull spec on disk: `docs/specs/plan.md`."));

  // Without overwrite an existing spec is an error, and the next line makes sure that its content
  // was not touched.
  EXPECT_EQ(save("plan.md", "# Other\n", false), R"(err "File already exists: plan.md")");
  EXPECT_EQ(qz::testing::read_text_file(path), spec);
  // Overwrite is true for both bad names, so the refusal cannot come from an existing file. A
  // climbing path and an upper-case extension fail with different messages.
  EXPECT_EQ(save("../x.md", "x", true), R"(err "Invalid spec filename")");
  EXPECT_EQ(save("Plan.MD", "x", true), R"(err "Spec filename must be a single Markdown filename")");

  const std::string listed = call("list_spec_documents", R"({"projectPath":)" + quoted(project()) + "}");
  EXPECT_THAT(listed, HasSubstr(R"(ok [{"filename":"plan.md","title":"Plan","modifiedAt":")"));
  EXPECT_EQ(call("read_spec_document", R"({"projectPath":)" + quoted(project()) + R"(,"filename":"plan.md"})"),
            "ok " + quoted(spec));
  // No reindex is requested in this test, so saving the spec must itself have made the note
  // findable by its source path.
  const std::string notes =
      call("recall_get_notes_for_paths", R"({"projectPath":)" + quoted(project()) + R"(,"paths":["src/a.ts"]})");
  EXPECT_THAT(notes, HasSubstr(R"("note_id":"plan","note_type":"decision")"));

  EXPECT_EQ(call("delete_spec_document", R"({"projectPath":)" + quoted(project()) + R"(,"filename":"plan.md"})"),
            "ok null");
  // Deleting again is an error rather than a quiet success, which also shows that the first delete
  // removed the file.
  EXPECT_THAT(call("delete_spec_document", R"({"projectPath":)" + quoted(project()) + R"(,"filename":"plan.md"})"),
              HasSubstr(R"(err "Failed to delete spec: )"));
  // A project folder that does not exist gives an empty list, not an error.
  EXPECT_EQ(call("list_spec_documents", R"({"projectPath":"relative/missing-project"})"), "ok []");
}

TEST_F(SpecWriterCommandsTest, WritesThroughLinksStayInsideTheProject) {
  qz::testing::ScopedTempDir elsewhere;
  std::filesystem::create_directories(repo.path() / "docs");
  // docs/specs resolves to a directory outside the repository. The save must fail, and the target
  // must still be empty afterwards, so that not even a partial file is left there.
  std::filesystem::create_directory_symlink(elsewhere.path(), repo.path() / "docs/specs");
  EXPECT_THAT(save("plan.md", "# Plan\n", false), HasSubstr(R"(err "Failed to create docs/specs/: )"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

  // A committed link named like the instruction file must not carry the write out.
  const auto outside_file = elsewhere.path() / "CLAUDE.md";
  qz::testing::write_text_file(outside_file, "outside\n");
  // The link target exists and is writable, so a plain open would follow the link and change it.
  std::filesystem::create_symlink(outside_file, repo.path() / "CLAUDE.md");
  EXPECT_THAT(call("add_verification_workflow_to_claude_md", R"({"projectPath":)" + quoted(project()) + "}"),
              HasSubstr(R"(err "Failed to write CLAUDE.md: )"));
  EXPECT_EQ(qz::testing::read_text_file(outside_file), "outside\n");

  // One inside is followed: its target gets the section.
  std::filesystem::remove(repo.path() / "CLAUDE.md");
  repo.write("notes/agents.md", "# Agents\n\n\n  \n");
  // A relative link target is resolved from the directory holding the link, here the repository
  // root.
  std::filesystem::create_symlink("notes/agents.md", repo.path() / "CLAUDE.md");
  EXPECT_EQ(call("add_verification_workflow_to_claude_md", R"({"projectPath":)" + quoted(project()) + "}"),
            R"(ok "added")");
  // Replacing the link by a regular file would also put the section in CLAUDE.md, so the link
  // itself is checked as well as its target.
  EXPECT_TRUE(std::filesystem::is_symlink(repo.path() / "CLAUDE.md"));
  // The trailing blank lines of the target, one of them with spaces, are trimmed before two blank
  // lines and the section are added.
  EXPECT_THAT(qz::testing::read_text_file(repo.path() / "notes/agents.md"),
              HasSubstr("# Agents\n\n\n## RoraRazivo Verification Workflow\n"));
  EXPECT_EQ(call("add_verification_workflow_to_claude_md", R"({"projectPath":)" + quoted(project()) + "}"),
            R"(ok "already_exists")");
}

TEST_F(SpecWriterCommandsTest, VerificationWorkflowIsWrittenOnce) {
  const std::string args = R"({"projectPath":)" + quoted(project()) + "}";
  EXPECT_EQ(call("add_verification_workflow_to_claude_md", args), R"(ok "added")");
  const std::string written = qz::testing::read_text_file(repo.path() / "CLAUDE.md");
  // The header line has 12 bytes, so the file is 1904 bytes long. The 1892 cover the section with
  // its two leading newlines; an edit to that text that changes its length has to update this
  // number.
  EXPECT_EQ(written.size(), std::string("# CLAUDE.md\n").size() + 1892);
  EXPECT_TRUE(written.starts_with("# CLAUDE.md\n\n\n## RoraRazivo Verification Workflow\n\nWhen implementing"));
  EXPECT_EQ(call("add_verification_workflow_to_claude_md", args), R"(ok "already_exists")");
  // The whole content is compared, since the already_exists answer alone would not show that the
  // file was left as it was.
  EXPECT_EQ(qz::testing::read_text_file(repo.path() / "CLAUDE.md"), written);
}

TEST_F(SpecWriterCommandsTest, ProjectFilesRefuseEveryWayOut) {
  qz::testing::ScopedTempDir elsewhere;
  qz::testing::write_text_file(elsewhere.path() / "secret.txt", "secret\n");
  // The link has a harmless name inside the repository, so the path text alone looks fine and it
  // must be resolved to see where it leads.
  std::filesystem::create_symlink(elsewhere.path() / "secret.txt", repo.path() / "link.txt");
  // Mixed line endings on purpose: the answer joins the lines with a plain newline, drops the last
  // one and counts two lines.
  repo.write("src/a.ts", "one\r\ntwo\n");
  const std::string answer =
      call("read_project_files", R"({"projectPath":)" + quoted(project()) + R"(,"filePaths":["../secret.txt",)" +
                                     quoted((elsewhere.path() / "secret.txt").string()) +
                                     R"(,"link.txt","src/a.ts"],"maxLines":null})");
  // A refused path gets the same entry as an absent file, and the request as a whole still
  // succeeds, so the readable file after the three refusals is returned.
  const std::string missing = R"(,"found":false,"content":null,"totalLines":0,"truncated":false})";
  EXPECT_EQ(answer, R"(ok [{"path":"../secret.txt")" + missing + R"(,{"path":)" +
                        quoted((elsewhere.path() / "secret.txt").string()) + missing + R"(,{"path":"link.txt")" +
                        missing + R"(,{"path":"src/a.ts","found":true,"content":"one\ntwo","totalLines":2,)" +
                        R"("truncated":false}])");
}

TEST_F(SpecWriterCommandsTest, ContextCarriesTheRecallSection) {
  repo.commit_file("src/a.ts", "export const a = 1;\n", "Add a");
  repo.write(".recall/MANIFEST.md", "Keep it small.\n\n");
  repo.write(".recall/notes/landmines/retry.md",
             "---\nid: retry\ntype: landmine\ntrust: high\ndiscovered: 2025-03-07\nsource_paths: [src/a.ts]\n---\n"
             "# Retries storm\n\nBack off before retrying.\n");
  // The note was written by hand, so it has to be indexed before the context can offer it. ASSERT
  // stops here, because the later checks mean nothing without the index.
  ASSERT_THAT(call("recall_reindex", R"({"projectPath":)" + quoted(project()) + "}"), HasSubstr("ok "));
  repo.write("docs/specs/a.md", "# About `src/a.ts`\n");
  const std::string context = call("gather_spec_context", R"({"projectPath":)" + quoted(project()) + "}");
  // The expected text holds a literal backslash and n, because the answer is compared as JSON,
  // where line breaks are escaped.
  EXPECT_THAT(context, HasSubstr(R"(Existing Specs (in docs/specs/):\n  a.md — About `src/a.ts`)"));
  EXPECT_THAT(context, HasSubstr(R"(Recent Commits:\n  )"));
  EXPECT_THAT(context, HasSubstr(R"(\n\n## Dozuvi Context (from Dozuvi)\n\n### MANIFEST.md\n\nKeep it small.\n\n)"
                                 R"(- [landmine: Retries storm] (trust: high, source: notes/landmines/retry.md)\n)"
                                 R"(  Back off before retrying.\n")"));

  // Recall stays enabled and just the mode changes. The same application then omits the section,
  // so settings are read again for a later request rather than kept from the start.
  std::ofstream(data.path() / "settings.json", std::ios::trunc) << R"({"recall":{"enabled":true,"mode":"off"}})";
  EXPECT_THAT(call("gather_spec_context", R"({"projectPath":)" + quoted(project()) + "}"),
              Not(HasSubstr("Dozuvi Context")));
}

TEST_F(SpecWriterCommandsTest, AStubHandlerBecomesARecurringLandmine) {
  repo.write("ui/save.ts", "invoke('saveSettings')\n");
  repo.write("server/handler.py", "def saveSettings():\n    pass  # stub\n");
  // Actions may be given as objects or as arrays. The array holds the name, the caller path, a
  // list and the handler path; here the handler is ui/save.ts, which has no stub marker, so it
  // passes while the first action fails.
  const std::string args = R"({"projectRoot":)" + quoted(project()) +
                           R"(,"actions":[{"action":"saveSettings","callerPath":"ui/save.ts",)"
                           R"("handlerPath":"server/handler.py"},["saveSettings","ui/save.ts",[],"ui/save.ts"]]})";
  const std::string first = call("verify_action_parity", args);
  EXPECT_EQ(first, R"(ok [{"action":"saveSettings","callerPresent":true,"handlerPresent":true,)"
                   R"("handlerStubFree":false,"status":"FAIL","detail":"handler path 'server/handler.py' contains a )"
                   R"(stub/NotImplemented/unknown-action marker — implementation is incomplete"},)"
                   R"({"action":"saveSettings","callerPresent":true,"handlerPresent":true,"handlerStubFree":true,)"
                   R"("status":"PASS","detail":"caller + handler both reference 'saveSettings' and handler is )"
                   R"(stub-free"}])");
  const auto note = repo.path() / ".recall/notes/landmines/cross-system-action-savesettings-has-a-stub-handler.md";
  ASSERT_TRUE(std::filesystem::exists(note));
  // The severity changes with repetition: the first and second failing runs leave the note without
  // it, and the third marks it recurring.
  EXPECT_THAT(qz::testing::read_text_file(note), Not(HasSubstr("severity: recurring")));
  (void)call("verify_action_parity", args);
  EXPECT_THAT(qz::testing::read_text_file(note), Not(HasSubstr("severity: recurring")));
  (void)call("verify_action_parity", args);
  EXPECT_THAT(qz::testing::read_text_file(note), HasSubstr("severity: recurring"));
  // Three failures must update one note; a new file for each run would make this count 3.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(repo.path() / ".recall/notes/landmines"),
                          std::filesystem::directory_iterator()),
            1);

  // The root is checked even when there are no actions, so a wrong path cannot pass as an empty
  // success.
  EXPECT_EQ(call("verify_action_parity", R"({"projectRoot":"/no/such/root","actions":[]})"),
            R"(err "project_root is not a directory: /no/such/root")");
  // Six elements are too many for the array form, and the request is rejected as a bad argument
  // instead of ignoring the extra one.
  EXPECT_THAT(call("verify_action_parity",
                   R"({"projectRoot":)" + quoted(project()) + R"(,"actions":[["a","b",[],"c",null,"extra"]]})"),
              HasSubstr(R"(err "invalid args `actions`)"));
}

// A handler may sit outside the project (a sibling checkout): an absolute
// path is read as it stands, a relative one from the project root, through
// "..", or a link; the project's walk still ends on a link loop.
TEST_F(SpecWriterCommandsTest, ParityPathsAreReadWhereTheyLead) {
  qz::testing::ScopedTempDir elsewhere;
  qz::testing::write_text_file(elsewhere.path() / "handler.py", "def go(): return 1\n");
  std::filesystem::create_directory_symlink(elsewhere.path(), repo.path() / "outside");
  // Points back at the repository root, so a walk that followed directory links without a limit
  // would never finish.
  std::filesystem::create_directory_symlink(repo.path(), repo.path() / "loop");
  repo.write("ui/go.ts", "go()\n");
  const std::string absolute = (elsewhere.path() / "handler.py").string();
  // Builds a path that climbs from the repository to the other directory with "..". It is computed
  // from the names, since temporary folders differ from run to run.
  const std::string climbing =
      (std::filesystem::path(elsewhere.path()).lexically_relative(repo.path()) / "handler.py").string();
  const auto verdict = [&](const std::string& handler) {
    // No callerPath is given, so the caller has to be found by walking the project; ui/go.ts is
    // there for that.
    return call("verify_action_parity", R"({"projectRoot":)" + quoted(project()) +
                                            R"(,"actions":[{"action":"go","handlerPath":)" + quoted(handler) + "}]}");
  };
  for (const std::string& handler : {absolute, std::string("outside/handler.py"), climbing}) {
    EXPECT_THAT(verdict(handler), HasSubstr(R"("callerPresent":true,"handlerPresent":true,"handlerStubFree":true)"))
        << handler;
  }
  // One level up from the project there is no handler.py. A missing handler counts as not
  // stub-free too, so absence cannot look like a clean result.
  EXPECT_THAT(verdict("../handler.py"),
              HasSubstr(R"("callerPresent":true,"handlerPresent":false,"handlerStubFree":false)"));
}

TEST_F(SpecWriterCommandsTest, RepairGoesThroughTheProvider) {
  // The request path tells the providers apart, so one fake serves the three of them: the first
  // answer is good, the second lacks the original title, and other paths get a failure.
  qz::testing::FakeProvider fake([](const qz::testing::ProviderRequest& request) {
    if (request.path == "/v1/messages") {
      // The spec arrives wrapped in a markdown fence, which must be gone from recoveredMarkdown.
      return qz::testing::ProviderAnswer::json(
          200, R"({"content":[{"type":"text","text":"```markdown\n# Billing\n\nfixed\n```"}]})", "OK");
    }
    if (request.path == "/api/v1/chat/completions") {
      return qz::testing::ProviderAnswer::json(200, R"({"choices":[{"message":{"content":"# Other"}}]})", "OK");
    }
    // The error body is 2000 characters long, but the message may quote no more than its first
    // 500, which are all a.
    return qz::testing::ProviderAnswer::json(401, std::string(1500, 'a') + std::string(500, 'b'), "Unauthorized");
  });
  // Sends provider traffic to the local fake; without it the test would contact the real services.
  qz::testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  const auto repair = [&](std::string_view provider) {
    return call("recover_session_plan", R"({"specMarkdown":"# Billing\n\nbroken","diagnosis":"no prompt",)"
                                        R"("provider":)" +
                                            quoted(std::string(provider)) +
                                            R"(,"apiKey":"k","model":"m","filename":"billing.md","projectPath":)" +
                                            quoted(project()) + "}");
  };
  EXPECT_EQ(repair("anthropic"), R"(ok {"recoveredMarkdown":"# Billing\n\nfixed","provider":"anthropic","model":"m"})");
  // The original title `# Billing` is missing from the reply, so the command fails rather than
  // hand back text that would replace the spec with something else.
  EXPECT_EQ(repair("openrouter"),
            R"(err "openrouter returned a response that does not look like the original spec (missing title )"
            R"(`# Billing`). Recovery aborted to avoid silent data loss.")");
  EXPECT_EQ(repair("openai"), R"(err "OpenAI API error 401 Unauthorized: )" + std::string(500, 'a') + "\"");
  // Provider names are case-sensitive, so Anthropic is unknown while anthropic works.
  EXPECT_EQ(repair("Anthropic"), R"(err "Unknown recovery provider: Anthropic")");
  const auto requests = fake.requests();
  ASSERT_GE(requests.size(), 1U);
  // The front request belongs to the anthropic call, as that repair ran first. The size check
  // before it is fatal because front() on an empty vector is undefined.
  EXPECT_THAT(requests.front().body, HasSubstr(R"("max_tokens":32000,"system":"You repair multi-session)"));
  EXPECT_THAT(requests.front().body, HasSubstr(R"(\n\n─── SPEC START ───\n# Billing\n\nbroken\n─── SPEC END ───"}])"));
}

// Follows one project through saving, archiving and saving again. A save writes to the active plan
// if there is one and otherwise creates a plan, so archiving is what makes the next save add a
// row.
TEST_F(SpecWriterCommandsTest, TaskBoardKeepsOneActivePlan) {
  const std::string project_args = R"({"projectPath":"/p"})";
  const auto save_state = [&](std::string_view state_json) {
    // The board state is sent as a string, so its JSON is escaped once more and comes back in the
    // same form.
    return call("save_task_board_state", R"({"projectPath":"/p","stateJson":)" + quoted(std::string(state_json)) + "}");
  };
  const auto plan_ids = [&] {
    std::vector<std::string> ids;
    // Rowid order stands for creation order here, so the first id is the older plan. The inner
    // query fixes that order before the ids are joined.
    std::string listed = db.query_text("SELECT group_concat(id, ',') FROM (SELECT id FROM task_plans ORDER BY rowid)");
    // Splits the list at commas: "a,b" gives a and then b, and the break after the last piece ends
    // the loop. An empty list gives no ids.
    for (std::size_t start = 0; !listed.empty() && start <= listed.size();) {
      const std::size_t comma = listed.find(',', start);
      ids.push_back(listed.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return ids;
  };
  // A new plan is named for its creation time: "spec-" + UTC milliseconds.
  const auto created_millis = [](const std::string& id) -> std::int64_t {
    const std::string digits = id.starts_with("spec-") ? id.substr(5) : std::string();
    // A name of another shape becomes -1, which fails the lower bound below instead of making
    // stoll throw.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(digits);
  };
  EXPECT_EQ(call("load_task_board_state", project_args), "ok null");
  // The clock is read on both sides of the first save, so the time in the new id must lie between
  // the two values.
  const std::int64_t before = time::unix_millis();
  EXPECT_EQ(save_state("{\"v\":1}"), "ok null");
  const std::int64_t after = time::unix_millis();
  // The second save replaces the state of the same plan, which is why one id is expected below.
  // The text is stored as it comes, without being parsed.
  EXPECT_EQ(save_state("not json"), "ok null");
  EXPECT_EQ(call("load_task_board_state", project_args), R"(ok "not json")");
  const auto first = plan_ids();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_GE(created_millis(first[0]), before) << first[0];
  EXPECT_LE(created_millis(first[0]), after) << first[0];
  EXPECT_EQ(call("archive_task_plan_cmd", R"({"planId":)" + quoted(first[0]) + "}"), "ok null");
  // An archived plan is no longer loaded, although its row is still there, as the count of two
  // further down shows.
  EXPECT_EQ(call("load_task_board_state", project_args), "ok null");
  EXPECT_EQ(save_state("{\"v\":2}"), "ok null");
  const auto both = plan_ids();
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0], first[0]);
  EXPECT_NE(both[1], first[0]);
  // There is no upper bound this time, because after was read before this plan was created.
  EXPECT_GE(created_millis(both[1]), before) << both[1];
  // Deleting an unknown id succeeds and must leave the active plan alone, which the last load
  // confirms.
  EXPECT_EQ(call("delete_task_plan_cmd", R"({"planId":"unknown"})"), "ok null");
  EXPECT_EQ(call("load_task_board_state", project_args), R"(ok "{\"v\":2}")");
}

}  // namespace
}  // namespace qz::commands
