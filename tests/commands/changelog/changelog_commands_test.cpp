/*
 * Exercises the changelog commands through a command table, with a scratch git repository, a
 * session database and a fake provider behind them. The fixture binds the subsystem, stores
 * session "s" for the repository and writes the settings; each test then points the provider's
 * base address at its own fake where a request is expected. A typical path captures a turn, lets
 * the provider's answer replace the placeholder texts or feed a digest, and then compares the
 * command's answer, the requests the fake received and the api_logs rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "changelog/changelog_service.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_provider.hpp"
#include "ipc/subsystem.hpp"
#include "storage/records/api_logs.hpp"
#include "support/git_repo.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::subsystems {
// Declared by hand, so its name, namespace and parameters have to match the definition or the test
// does not link.
ipc::Subsystem changelog_subsystem();
}

namespace qz::commands {
namespace {

using command_testing::run_command;
using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;

// The content is encoded as a JSON string, so an answer that is itself JSON, or holds line breaks,
// stays valid inside the envelope. The token counts are fixed at 1000 and 500, which the cost
// check below relies on.
std::string openai_answer(std::string_view content) {
  return R"({"choices":[{"message":{"content":)" + json::to_string(json::Value(content)) +
         R"(}}],"usage":{"prompt_tokens":1000,"completion_tokens":500}})";
}

// Each test gets a fresh instance, so entries, log rows and settings do not carry over from one
// test to the next.
class ChangelogCommandsTest : public ::testing::Test {
 protected:
  ChangelogCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::changelog_subsystem());
    app.state().manage(changelogs);
    // The session's project path is the repository's, which is how the project listing finds its
    // entries and the name "Session S".
    db.sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s', 'Session S', '" +
           repo.path().string() + "', 'idle', '2024-01-01')");
    // Gives the repository a HEAD, so files that a test writes later show up as changes against
    // it.
    repo.commit_file("a.txt", "a\n");
    write_settings(true);
  }

  // Replaces the whole settings file, so a test can call it again to switch the changelog off
  // midway. The stored key has a space on each side on purpose: the tests tell from the
  // Authorization header whether a command trims it.
  void write_settings(bool enabled) {
    testing::write_text_file(
        dir.path() / "settings.json",
        std::string(R"({"changelogEnabled": )") + (enabled ? "true" : "false") +
            R"(, "changelogProvider": "openai", "changelogModel": "gpt-5.4-mini", "apiKeys": {"openai": " sk-test "},)"
            R"( "modelPricing": {"gpt-5.4-mini": {"input": 3, "output": 15}}})");
  }

  // Folds both outcomes into one string, so a single comparison checks the kind and the content. A
  // text error appears in quotes because it is written as JSON.
  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  json::Value ok(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    // The message is evaluated only when the check fails, which is when error() holds something.
    // The failure does not end the test; the caller gets a default value.
    EXPECT_TRUE(outcome.has_value()) << json::to_string(outcome.error());
    return outcome.has_value() ? std::move(*outcome) : json::Value();
  }
  // A synchronous row whose body runs on the blocking pool answers later.
  std::string call_blocking(std::string_view name, const std::string& args) {
    const ipc::CommandDescriptor* row = table.find(name);
    EXPECT_NE(row, nullptr);
    // The check above does not stop the method, so this return guards the use of `row`.
    if (row == nullptr) return "no row";
    // The promise is shared with the reply, which may still arrive after this method has given up
    // waiting and returned.
    auto answered = std::make_shared<std::promise<ipc::CommandOutcome>>();
    auto outcome = answered->get_future();
    row->run_sync(ipc::IpcCall{ipc::IpcMessage{std::string(name), json::parse(args).value(), {"main", app}},
                               ipc::IpcReply([answered](ipc::CommandOutcome o) { answered->set_value(std::move(o)); }),
                               std::nullopt});
    // A reply that never comes ends as a failed comparison instead of a hanging test.
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
    auto got = outcome.get();
    return got.has_value() ? "ok " + json::to_string(*got) : "err " + json::to_string(got.error());
  }
  // `tools` goes in as it stands and must already be a JSON array; the prompt and the path are
  // encoded here.
  std::string capture_args(std::string_view prompt, std::string_view tools = "[]") {
    return R"({"sessionId":"s","projectPath":)" + json::to_string(json::Value(repo.path().string())) +
           R"(,"toolsUsed":)" + std::string(tools) + R"(,"userPrompt":)" + json::to_string(json::Value(prompt)) +
           R"(,"assistantSummary":"Wrote the greeting.","sessionMode":"normal"})";
  }
  // An absent or non-text member gives "<missing>", so a comparison fails with a readable value
  // instead of following a null pointer.
  static std::string text(const json::Value& value, std::string_view key) {
    const auto* found = value.find(key);
    return found != nullptr && found->as_string() != nullptr ? *found->as_string() : "<missing>";
  }

  // The order of these members matters: data_dir is initialized from dir, and changelogs from db.
  // Members are destroyed in reverse, so app and changelogs go before the database they work on.
  testing::ScopedTempDir dir;
  testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
  testing::SessionDatabase db;
  testing::GitRepo repo;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<changelog::ChangelogService> changelogs =
      std::make_shared<changelog::ChangelogService>(*db.database());
};

// Capture, then one summary from the provider: the grounded texts land in
// the entry, one api_logs row records the request, and the token works once.
TEST_F(ChangelogCommandsTest, CaptureThenSummarizeOnce) {
  // The answer deliberately claims more than the turn did: a bullet about src/lexer.rs, which is
  // not touched, and a tools summary in the model's own words.
  FakeProvider fake(ProviderAnswer::json(
      200, openai_answer(R"({"headline":"Greet the reader in hello.txt","description":"Adds a greeting.",)"
                         R"("category":"feature","technical_details":"• Added hello.txt\n• Touched src/lexer.rs",)"
                         R"("tools_summary":"model words"})")));
  testing::ScopedEnv base{"QUILLARBOR_PROVIDER_API_BASE", fake.url()};
  repo.write("hello.txt", "hello\n");
  // hello.txt is already written at this point, so the capture sees it as a change. The Bash item
  // carries a token that must not reach the provider.
  const auto captured =
      ok("capture_changelog_entry",
         capture_args("add hello", R"(["Write: hello.txt","Bash: echo Bearer sk-abcdefghijklmnop"])"));
  const auto capture_id = text(captured, "captureId");
  // 73 is 36 + 1 + 36, room for two hyphenated UUIDs with a dot between them at index 36.
  ASSERT_EQ(capture_id.size(), 73u) << capture_id;
  EXPECT_EQ(capture_id[36], '.');
  ASSERT_NE(captured.find("entry"), nullptr);
  EXPECT_EQ(json::to_string(*captured.find("entry")->find("turnIndex")), "0");
  // No request has been made yet, so this is the placeholder headline, built from the changed
  // file.
  EXPECT_EQ(text(*captured.find("entry"), "headline"), "Add hello.txt");

  const auto args = R"({"captureId":")" + capture_id + R"(","sessionId":"s"})";
  const auto summarized = ok("summarize_captured_changelog_entry", args);
  EXPECT_EQ(text(summarized, "headline"), "Greet the reader in hello.txt");
  EXPECT_EQ(text(summarized, "category"), "feature");
  // Only the bullet about hello.txt is kept, the one file this turn changed.
  EXPECT_EQ(text(summarized, "technicalDetails"), "\u2022 Added hello.txt");
  // Counted from the change itself, one file with one added line; the model's words are dropped.
  EXPECT_EQ(text(summarized, "toolsSummary"), "1 verified file(s), +1 / -0 lines");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_THAT(requests[0].body, ::testing::Not(::testing::HasSubstr("sk-abcdefghijklmnop")));
  EXPECT_THAT(requests[0].body, ::testing::HasSubstr("Bearer [REDACTED]"));
  // The summary sends the key without the spaces it is stored with.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");

  auto logs = storage::list_api_log_rows(*db.database());
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].input_tokens, 1000u);
  EXPECT_EQ((*logs)[0].output_tokens, 500u);
  // The prices count per million tokens: 1000 × 3 / 1,000,000 + 500 × 15 / 1,000,000 = 0.003 +
  // 0.0075 = 0.0105.
  EXPECT_DOUBLE_EQ((*logs)[0].cost_usd, 0.0105);
  EXPECT_TRUE((*logs)[0].success);
  EXPECT_TRUE((*logs)[0].timestamp.ends_with("+00:00"));

  // A used token and a malformed one are both refused, but only the used one gets the "Database
  // error:" prefix.
  EXPECT_EQ(call("summarize_captured_changelog_entry", args),
            R"(err "Database error: Invalid or already-consumed changelog capture")");
  EXPECT_EQ(call("summarize_captured_changelog_entry", R"({"captureId":"a.b.c","sessionId":"s"})"),
            R"(err "Invalid or already-consumed changelog capture")");
  // Still one row: neither refused call logged a request.
  EXPECT_EQ(storage::list_api_log_rows(*db.database())->size(), 1u);

  const auto listed = ok("get_changelog_entries", R"({"sessionId":"s"})");
  ASSERT_NE(listed.as_array(), nullptr);
  ASSERT_EQ(listed.as_array()->size(), 1u);
  EXPECT_EQ(text((*listed.as_array())[0], "headline"), "Greet the reader in hello.txt");
  const auto project = ok("get_project_changelog_entries",
                          R"({"projectPath":)" + json::to_string(json::Value(repo.path().string())) + "}");
  ASSERT_EQ(project.as_array()->size(), 1u);
  EXPECT_EQ(text((*project.as_array())[0], "sessionName"), "Session S");
  EXPECT_EQ(call("delete_changelog_entry", R"({"entryId":")" + text(summarized, "id") + R"("})"), "ok null");
  EXPECT_EQ(call("get_changelog_entries", R"({"sessionId":"s"})"), "ok []");
}

// An answer that is not JSON keeps the placeholder texts and is logged as a
// failed request; a disabled changelog captures nothing.
TEST_F(ChangelogCommandsTest, UnusableAnswerAndDisabledChangelog) {
  // The envelope is valid and only the content is not JSON, so the failure lies in reading the
  // model's text, not in the request.
  FakeProvider fake(ProviderAnswer::json(200, openai_answer("no json here")));
  testing::ScopedEnv base{"QUILLARBOR_PROVIDER_API_BASE", fake.url()};
  const auto generated = ok("generate_changelog_entry", capture_args("Please look at the build"));
  // The turn changed no file, so the placeholder headline is the prompt itself and the category is
  // plan.
  EXPECT_EQ(text(generated, "headline"), "Please look at the build");
  EXPECT_EQ(text(generated, "category"), "plan");
  auto logs = storage::list_api_log_rows(*db.database());
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_FALSE((*logs)[0].success);
  // The envelope reported 1000 input tokens, yet the failed request is logged with none.
  EXPECT_EQ((*logs)[0].input_tokens, 0u);
  EXPECT_EQ((*logs)[0].error_message, "Failed to parse AI response as JSON: no json here");

  // The same request again within five minutes folds without any request.
  const auto repeated = ok("generate_changelog_entry", capture_args("Please look at the build"));
  EXPECT_EQ(text(repeated, "id"), text(generated, "id"));
  // The count includes the first entry, so one repeat makes 2.
  EXPECT_EQ(json::to_string(*repeated.find("repeatCount")), "2");
  EXPECT_EQ(fake.requests().size(), 1u);

  // The service lives on while the file changes, so these refusals also show that the setting is
  // not fixed when the service is created.
  write_settings(false);
  EXPECT_EQ(call("capture_changelog_entry", capture_args("x")), R"(err "Changelog is disabled")");
  EXPECT_EQ(call("generate_changelog_entry", capture_args("x")), R"(err "Changelog is disabled")");
}

// The digest folds the new turns; after the newest entry is deleted the
// next capture still lies beyond the digest, and the next digest folds it.
TEST_F(ChangelogCommandsTest, DigestFoldsEveryTurnOnce) {
  // The number in each answer tells which request a digest came from. The counter is declared
  // before the fake because the handler refers to it. The answers sit in a Markdown code fence, so
  // the digest has to find the JSON inside it.
  int answered = 0;
  FakeProvider fake([&](const ProviderRequest&) {
    ++answered;
    return ProviderAnswer::json(
        200, openai_answer("```json\n{\"objective\": \"Ship " + std::to_string(answered) + "\"}\n```"));
  });
  testing::ScopedEnv base{"QUILLARBOR_PROVIDER_API_BASE", fake.url()};
  EXPECT_EQ(call("generate_session_digest", R"({"sessionId":"s"})"), R"(err "NO_ENTRIES")");
  EXPECT_EQ(call("get_session_digest", R"({"sessionId":"s"})"), "ok null");
  ok("capture_changelog_entry", capture_args("first question"));
  const auto second = ok("capture_changelog_entry", capture_args("second question"));

  const auto digest = ok("generate_session_digest", R"({"sessionId":"s"})");
  EXPECT_EQ(text(digest, "digest"), "## Objective\nShip 1");
  // Turns count from 0 and the steps in the prompt from 1: the second question is turn 1 and Step
  // 2.
  EXPECT_EQ(json::to_string(*digest.find("lastTurnIndex")), "1");
  EXPECT_TRUE(text(digest, "updatedAt").ends_with("+00:00"));
  EXPECT_EQ(json::to_string(ok("get_session_digest", R"({"sessionId":"s"})")), json::to_string(digest));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_THAT(fake.requests()[0].body, ::testing::HasSubstr("Step 1 [plan] first question"));
  EXPECT_THAT(fake.requests()[0].body, ::testing::HasSubstr("Step 2 [plan] second question"));
  // Nothing new: the stored digest, no request.
  EXPECT_EQ(json::to_string(ok("generate_session_digest", R"({"sessionId":"s"})")), json::to_string(digest));
  EXPECT_EQ(fake.requests().size(), 1u);

  // Turn 1, the newest, goes away, but the digest already covers it. Were the next index taken
  // from the entries left, it would be 1 again, not beyond lastTurnIndex, and the third question
  // would look already folded. Hence the 2 expected below.
  ok("delete_changelog_entry", R"({"entryId":")" + text(*second.find("entry"), "id") + R"("})");
  const auto third = ok("capture_changelog_entry", capture_args("third question"));
  EXPECT_EQ(json::to_string(*third.find("entry")->find("turnIndex")), "2");
  const auto folded = ok("generate_session_digest", R"({"sessionId":"s"})");
  EXPECT_EQ(text(folded, "digest"), "## Objective\nShip 2");
  EXPECT_EQ(json::to_string(*folded.find("lastTurnIndex")), "2");
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_THAT(fake.requests()[1].body, ::testing::HasSubstr("Step 3 [plan] third question"));
  // Step 1 is already part of the stored digest, so its entry is not sent again.
  EXPECT_THAT(fake.requests()[1].body, ::testing::Not(::testing::HasSubstr("Step 1 ")));
  // Two requests, two rows: the call that found nothing new logged none.
  EXPECT_EQ(storage::list_api_log_rows(*db.database())->size(), 2u);

  write_settings(false);
  EXPECT_EQ(call("generate_session_digest", R"({"sessionId":"s"})"), R"(err "Changelog is disabled")");
}

// The turn's diff compares the trees its capture recorded: a rename keeps
// the new path (read on both sides, so the base side is empty), a binary
// side carries no text.
TEST_F(ChangelogCommandsTest, TurnDiffOfARenameAndABinaryFile) {
  repo.commit_file("old.txt", "same text\nacross the rename\n");
  // The rename is staged while blob.bin stays untracked, so the capture has to pick up both kinds
  // of change.
  repo.git("mv old.txt new.txt");
  // The explicit length keeps the leading zero byte; without it the text would end there and be
  // empty. Three control bytes and six letters make 9.
  repo.write("blob.bin", std::string("\0\1\2binary", 9));
  const auto captured = ok("capture_changelog_entry", capture_args("move it"));
  const auto id = text(*captured.find("entry"), "id");
  // The session is a parameter so that the same entry can also be asked for under a session it
  // does not belong to.
  const auto diff_args = [&](std::string_view session, std::string_view entry) {
    return R"({"sessionId":")" + std::string(session) + R"(","entryId":")" + std::string(entry) +
           R"(","projectPath":)" + json::to_string(json::Value(repo.path().string())) + "}";
  };
  // The base is the tree HEAD had at the capture, by its id.
  const auto head_tree = repo.git_output("rev-parse HEAD^{tree}").substr(0, 40);
  EXPECT_EQ(call_blocking("changelog_turn_diff", diff_args("s", id)),
            R"(ok {"baseSha":")" + head_tree + R"(","files":[{"path":"blob.bin","status":"A","oldContent":"","newContent":"",)"
            R"("binary":true,"truncated":false},{"path":"new.txt","status":"R","oldContent":"",)"
            R"("newContent":"same text\nacross the rename\n","binary":false,"truncated":false}],)"
            R"("truncated":false})");
  // The entry exists, but under session "s"; the lookup goes by both ids.
  EXPECT_EQ(call_blocking("changelog_turn_diff", diff_args("other", id)),
            R"(err "Database error: Load changelog entry failed: Query returned no rows")");
  // An entry with a blank snapshot tree gives an empty diff with a null base, not an error.
  db.sql("UPDATE changelog_entries SET snapshot_tree = ''");
  EXPECT_EQ(call_blocking("changelog_turn_diff", diff_args("s", id)),
            R"(ok {"baseSha":null,"files":[],"truncated":false})");
}

// The goal and the recap: the prompts and the transcript go out redacted,
// the key as stored; a title the prompts do not support is refused.
TEST_F(ChangelogCommandsTest, GoalAndRecap) {
  // The handler reads this variable at each request, so changing it between calls changes the next
  // answer without a new fake.
  std::string answer = "Dark mode settings page.";
  FakeProvider fake([&](const ProviderRequest&) { return ProviderAnswer::json(200, openai_answer(answer)); });
  testing::ScopedEnv base{"QUILLARBOR_PROVIDER_API_BASE", fake.url()};
  const std::string goal_args =
      R"({"sessionId":"s","userPrompts":["Add dark mode to the settings page password=hunter22"]})";
  // The full stop at the end of the model's title is dropped.
  EXPECT_EQ(call("generate_session_goal", goal_args), R"(ok "Dark mode settings page")");
  answer = "Dark mode in React";
  // The prompt speaks of dark mode and settings but not of React, so this title is refused.
  EXPECT_EQ(call("generate_session_goal", goal_args), R"(err "UNGROUNDED_GOAL")");
  // A prompt of only white space counts as none, and the refusal comes before any request.
  EXPECT_EQ(call("generate_session_goal", R"({"sessionId":"s","userPrompts":[" "]})"), R"(err "NO_PROMPTS")");

  answer = "  Recap: the parser is done.  ";
  EXPECT_EQ(call("summarize_conversation_for_recap",
                 R"({"sessionId":"s","transcript":"user: use Bearer sk-abcdefghijklmnop"})"),
            R"(ok "Recap: the parser is done.")");
  // White space alone is empty once trimmed, which makes the recap an error even though the
  // request itself succeeded.
  answer = " \n ";
  EXPECT_EQ(call("summarize_conversation_for_recap", R"({"sessionId":"s","transcript":""})"),
            R"(err "recap summary was empty")");

  const auto requests = fake.requests();
  // Two goals and two recaps; the call with a blank prompt sent nothing.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_THAT(request.body, ::testing::Not(::testing::HasSubstr("hunter22")));
    EXPECT_THAT(request.body, ::testing::Not(::testing::HasSubstr("sk-abcdefghijklmnop")));
    // Two spaces after Bearer and one at the end: unlike the summary, these commands send the key
    // untrimmed.
    EXPECT_EQ(request.header("Authorization"), "Bearer  sk-test ");
  }
  // In the raw string, \n is a backslash and an n, as in the encoded body. An empty transcript is
  // still sent, with nothing after the heading.
  EXPECT_THAT(requests[3].body, ::testing::HasSubstr(R"(Conversation transcript:\n\n")"));
  auto logs = storage::list_api_log_rows(*db.database());
  ASSERT_EQ(logs->size(), 4u);
  // Row 0 belongs to the last request made, the empty recap, so the list runs from newest to
  // oldest.
  EXPECT_FALSE((*logs)[0].success);
  EXPECT_EQ((*logs)[0].error_message, "recap summary was empty");
}

}  // namespace
}  // namespace qz::commands
