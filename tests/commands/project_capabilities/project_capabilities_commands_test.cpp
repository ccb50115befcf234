/*
 * Exercises the capability commands against temporary projects: probing, storing and reading the
 * record, testing keys live, and listing MCP servers. The fixture binds the capability and merge
 * integration subsystems to one table and builds their services on one database, so that a
 * reserved integration run can block a capability write. HOME points at a temporary folder, which
 * keeps the user's own settings out of the results. Live requests go to a local fake provider that
 * records them, and the tests compare those records with the evidence text in the answers.
 */
#include "commands/project_capabilities/project_capabilities_subsystem.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "agents/app_state.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "commands/merge_integration/merge_integration_subsystem.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_provider.hpp"
#include "merge_integration/merge_integration_service.hpp"
#include "project_capabilities/project_capabilities_service.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "support/git_repo.hpp"
#include "support/managed_session_tables.hpp"
#include "support/session_database.hpp"
#include "support/supervised_git_switch.hpp"
#include "support/text_file.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;
using ::testing::HasSubstr;

// Declaration order is part of the set-up: home precedes the override that uses its path, and db
// precedes the state built on it. The constructor body runs once all members exist, and puts the
// state in place before the services are added.
class ProjectCapabilitiesCommandsTest : public ::testing::Test {
 protected:
  ProjectCapabilitiesCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::project_capabilities_subsystem());
    command_testing::bind_subsystem(table, subsystems::merge_integration_subsystem());
    app.state().manage(state);
    qz::testing::manage_session_tables(app.state(), state);
    app.state().manage(std::make_shared<merge_integration::MergeIntegrationService>(*db.database()));
    app.state().manage(std::make_shared<project_capabilities::ProjectCapabilitiesService>(*db.database()));
  }

  // Success and failure share one string type, told apart by the prefix. Tests drop the three
  // characters of "ok " to get at the JSON.
  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  // Gives a complete JSON string, quotes included, ready to be spliced into an argument object.
  std::string path_arg(const std::filesystem::path& path) const { return json::to_string(json::Value(path.string())); }
  std::string project_arg() const { return R"({"projectPath":)" + path_arg(project.path()) + "}"; }
  std::filesystem::path capability_file() const { return project.path() / ".claude" / "project-capabilities.json"; }
  void write(const std::string& name, const std::string& text) { std::ofstream(project.path() / name) << text; }
  // The ids are a ready-made JSON array and go in unquoted. Answers keep the order of that array,
  // which the tests use to pick records by index.
  std::string fire(const std::string& ids) {
    return call("live_fire_capabilities",
                R"({"projectPath":)" + path_arg(project.path()) + R"(,"capabilityIds":)" + ids + "}");
  }

  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"HOME", home.path().string()};
  qz::testing::SessionDatabase db;
  qz::testing::ScopedTempDir project;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(db.database());
};

TEST_F(ProjectCapabilitiesCommandsTest, ProbeWriteAndReadRoundTripThroughThePrettyFile) {
  // A project without a stored record reads as null, which is not an error.
  EXPECT_EQ(call("read_project_capabilities", project_arg()), "ok null");
  const std::string probed = call("probe_project_capabilities", project_arg());
  ASSERT_TRUE(probed.starts_with("ok ")) << probed;
  const auto record = json::parse(probed.substr(3)).value();
  std::vector<std::string> ids;
  for (const auto& entry : *record.find("capabilities")->as_array()) ids.push_back(*entry.find("id")->as_string());
  // The project folder is empty here, so these four ids are what the probe reports without any
  // project file, in this order.
  EXPECT_EQ(ids, (std::vector<std::string>{"test-runner.any", "typecheck.tsc-default", "browser-mcp", "git.repo"}));
  // Probing stores nothing.
  EXPECT_EQ(call("read_project_capabilities", project_arg()), "ok null");

  EXPECT_EQ(call("write_project_capabilities",
                 R"({"projectPath":)" + path_arg(project.path()) + R"(,"record":)" + probed.substr(3) + "}"),
            "ok null");
  // The file uses two-space indentation and has no newline after the closing brace. The read below
  // gives back exactly the text of the probe, so formatting the file loses nothing and reorders
  // nothing.
  const std::string file = qz::testing::read_text_file(capability_file());
  EXPECT_TRUE(file.starts_with("{\n  \"schemaVersion\": 1,\n  \"probedAt\": ")) << file;
  EXPECT_TRUE(file.ends_with("\n  \"stalenessWindow\": \"PT24H\"\n}")) << file;
  EXPECT_THAT(file, HasSubstr("\n    {\n      \"id\": \"test-runner.any\",\n"));
  EXPECT_EQ(call("read_project_capabilities", project_arg()), probed);

  // A record the decoder refuses is answered before anything is written.
  EXPECT_THAT(call("write_project_capabilities",
                   R"({"projectPath":)" + path_arg(project.path()) +
                       R"(,"record":{"schemaVersion":1,"probedAt":"t","capabilities":[]}})"),
              HasSubstr("missing field `stalenessWindow`"));
  // Writes the file directly, past the write command, to reach the decoder on the read side.
  // Variants are matched by exact case: "live-fire" is the form that answers use, and "Live-Fire"
  // is refused.
  std::ofstream(capability_file()) << R"({"schemaVersion":1,"probedAt":"t","capabilities":[{"id":"a","status":"s",)"
                                      R"("discoveredBy":"Live-Fire","evidence":"e","lastVerifiedAt":"t"}],)"
                                      R"("stalenessWindow":"P"})";
  EXPECT_THAT(call("read_project_capabilities", project_arg()),
              HasSubstr(R"(err "Failed to parse project-capabilities.json: unknown variant `Live-Fire`)"));
  // The file has to go first, since a directory can't be created over it. A directory in its place
  // exists but can't be read as text, which gives the read error and not the null of an absent
  // file.
  std::filesystem::remove(capability_file());
  std::filesystem::create_directory(capability_file());
  EXPECT_THAT(call("read_project_capabilities", project_arg()),
              HasSubstr(R"(err "Failed to read project-capabilities.json: )"));
}

// If the link were followed, the record would land in a folder outside the project. The empty
// target at the end shows that the refusal comes before anything is written through it.
TEST_F(ProjectCapabilitiesCommandsTest, ALinkedClaudeFolderIsRefused) {
  qz::testing::ScopedTempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), project.path() / ".claude");
  EXPECT_THAT(call("write_project_capabilities",
                   R"({"projectPath":)" + path_arg(project.path()) +
                       R"(,"record":{"schemaVersion":1,"probedAt":"t","capabilities":[],"stalenessWindow":"P"}})"),
              HasSubstr(R"(err "Failed to create .claude/ directory: )"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(ProjectCapabilitiesCommandsTest, AWriteIsRefusedWhileASupervisedIntegrationOwnsTheProject) {
  // Holds the supervised Git setting for the length of this test, so it must stay in scope until
  // the last call.
  qz::testing::SupervisedGitSwitchFixture switch_on;
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir trees;
  const auto worktree = trees.path() / "wt";
  repo.commit_file("README.md", "base\n", "base");
  // Creates a real worktree on branch qz/r. The session row and the run below repeat this path and
  // branch, so all three describe the same checkout and have to be changed together.
  repo.git("worktree add -q -b qz/r " + qz::testing::shell_quote(worktree.string()));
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
  // Both phases start at the same value, as the run is queued and hasn't moved on yet.
  run.phase = run.resume_phase = "preflight";
  run.status = "queued";
  run.message = "Queued";
  run.max_repair_attempts = 3;
  run.created_at = run.updated_at = "2026-01-01T00:00:00.000Z";
  // The reservation must succeed before the write is tried, because it is what makes the run own
  // the repository.
  ASSERT_THAT(call("reserve_merge_integration_run", R"({"run":)" + json::encode_text(run) + "}"), HasSubstr("ok "));

  // The target is the repository of the run, not the fixture's own project folder. The record
  // itself is valid, so ownership is the one reason left for the refusal, and the message names
  // run r.
  EXPECT_EQ(call("write_project_capabilities",
                 R"({"projectPath":)" + path_arg(repo.path()) +
                     R"(,"record":{"schemaVersion":1,"probedAt":"t","capabilities":[],"stalenessWindow":"P"}})"),
            "err \"Supervised Git integration r owns this repository/worktree. Continue or safely cancel its "
            "persistent receipt before running another repository write.\"");
  // Even the folder is missing afterwards, so ownership is checked before .claude is created.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".claude"));
}

TEST_F(ProjectCapabilitiesCommandsTest, LiveFireAgainstTheProviderFake) {
  // Gives each provider its own status, so every outcome can be traced to one request: 204 for
  // OpenAI, 401 for Gemini, 200 for Supabase, and 500 for any other path, which is where the
  // Anthropic call ends up.
  qz::testing::FakeProvider provider([](const qz::testing::ProviderRequest& request) {
    if (request.path == "/v1/models") return qz::testing::ProviderAnswer::json(204, "");
    if (request.path.starts_with("/v1beta/models")) return qz::testing::ProviderAnswer::json(401, "{}");
    if (request.path == "/rest/v1/") return qz::testing::ProviderAnswer::json(200, "[]");
    return qz::testing::ProviderAnswer::json(500, "{}");
  });
  qz::testing::ScopedEnv base{"QUILLARBOR_PROVIDER_API_BASE", provider.url()};
  // Two values test the clean-up of the file's contents. The quotes around the Gemini key must not
  // reach the request header, and the two slashes that end the URL must not survive into the
  // address, which is expected as the base plus "/rest/v1/".
  write(".env", "OPENAI_API_KEY=sk-open\nGEMINI_API_KEY=\"g-secret\"\nANTHROPIC_API_KEY=a\n"
                "SUPABASE_URL=" + provider.url() + "//\nSUPABASE_SERVICE_ROLE_KEY=svc\n");
  // Seven ids are asked for, and four of them lead to a request. The anon key isn't in the file,
  // browser-mcp stays unverified, and the last id differs from a known one by case alone, which
  // makes it unknown.
  const std::string answer = fire(R"(["llm-key.openai","llm-key.gemini","llm-key.anthropic",)"
                                  R"("db.supabase-service-role","db.supabase-anon","browser-mcp","LLM-KEY.openai"])");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto records = json::parse(answer.substr(3)).value();
  auto field = [&](std::size_t index, const char* name) {
    const json::Value* value = (*records.as_array())[index].find(name);
    return value == nullptr ? std::string("<none>") : value->is_null() ? "null" : *value->as_string();
  };
  const std::string models = provider.url() + "/v1/models";
  // Any success status will do, not just 200: the 204 counts as verified.
  EXPECT_EQ(field(0, "status"), "verified");
  EXPECT_EQ(field(0, "evidence"), "GET " + models + " returned 204 using env key OPENAI_API_KEY");
  EXPECT_EQ(field(0, "discoveredBy"), "live-fire");
  // A key that is present but rejected with 401 is reported as absent.
  EXPECT_EQ(field(1, "status"), "absent");
  EXPECT_EQ(field(1, "evidence"), "GET v1beta/models returned 401");
  EXPECT_EQ(field(2, "evidence"), "POST " + provider.url() + "/v1/messages returned 500");
  EXPECT_EQ(field(3, "evidence"), "REST " + provider.url() + "/rest/v1/ returned 200 with service-role key "
                                  "(SUPABASE_URL + SUPABASE_SERVICE_ROLE_KEY)");
  // A missing variable is reported as evidence in the record, and the command as a whole still
  // succeeds.
  EXPECT_EQ(field(4, "evidence"), "Required env vars missing at live-fire time");
  EXPECT_EQ(field(5, "status"), "claimed-unverified");
  EXPECT_EQ(field(6, "evidence"), "Live-fire requested for unknown capability `LLM-KEY.openai` — dispatcher has no "
                                  "handler.");
  EXPECT_EQ(field(6, "verifyMethod"), "null");
  EXPECT_EQ(field(0, "notes"), "<none>");

  const auto requests = provider.requests();
  // Requests arrive in the order of the ids, so index 1 is Gemini, 2 is Anthropic and 3 is
  // Supabase.
  ASSERT_EQ(requests.size(), 4U);
  // The exact path shows that the key travels in a header and not in the query string.
  EXPECT_EQ(requests[1].path, "/v1beta/models");
  EXPECT_EQ(requests[1].header("x-goog-api-key"), "g-secret");
  EXPECT_EQ(requests[2].body,
            R"({"model":"claude-haiku-4-5","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})");
  // Supabase gets the same key twice, as apikey and as the bearer token.
  EXPECT_EQ(requests[3].header("apikey"), "svc");
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer svc");
}

// The URL and each key are the first of their kind by name, whatever their
// prefixes and files; no key leaves the machine over plain HTTP.
TEST_F(ProjectCapabilitiesCommandsTest, LiveFirePairsTheFirstUrlAndKeyAndRefusesPlainUrls) {
  qz::testing::FakeProvider provider(qz::testing::ProviderAnswer::json(200, "[]"));
  // The URL has a prefixed name and sits in a different file from the keys. It is still paired
  // with them, and the evidence gives the name as it was found.
  write(".env", "A_SUPABASE_URL=" + provider.url() + "\n");
  write(".env.local", "SUPABASE_SERVICE_ROLE_KEY=svc\nSUPABASE_ANON_KEY=anon\n");
  const std::string fired = fire(R"(["db.supabase-service-role","db.supabase-anon"])");
  EXPECT_THAT(fired, HasSubstr("with service-role key (A_SUPABASE_URL + SUPABASE_SERVICE_ROLE_KEY)"));
  EXPECT_THAT(fired, HasSubstr("using env keys A_SUPABASE_URL + SUPABASE_ANON_KEY"));
  ASSERT_EQ(provider.requests().size(), 2U);
  EXPECT_EQ(provider.requests()[0].header("apikey"), "svc");
  EXPECT_EQ(provider.requests()[1].header("apikey"), "anon");

  // Replaces the whole .env, so the earlier prefixed URL is gone, while the anon key in .env.local
  // remains. Both values are therefore present, and the failure comes from the plain HTTP address,
  // not from a missing variable.
  write(".env", "SUPABASE_URL=http://192.0.2.1/\n");
  const std::string answer = fire(R"(["db.supabase-anon"])");
  // The refusal is recorded as an HTTP error in an absent record, which still names the request
  // that was meant to be made.
  EXPECT_THAT(answer, HasSubstr(R"("status":"absent","discoveredBy":"live-fire","evidence":"HTTP error: )"));
  EXPECT_THAT(answer, HasSubstr(R"("verifyMethod":"GET http://192.0.2.1/rest/v1/")"));
  EXPECT_EQ(fire("[]"), "ok []");
}

TEST_F(ProjectCapabilitiesCommandsTest, McpServersListedForTheBridge) {
  // The global list comes from .claude.json in HOME, which the fixture redirects, and the project
  // list from .mcp.json in the project folder. A null projectPath still gives the global servers.
  std::ofstream(home.path() / ".claude.json") << R"({"mcpServers":{"g":{"command":"x"}}})";
  write(".mcp.json", R"({"mcpServers":{"p":{"url":"u"}}})");
  EXPECT_THAT(call("get_mcp_servers", R"({"projectPath":null})"), HasSubstr(R"([{"name":"g","scope":"global")"));
  EXPECT_THAT(call("get_mcp_servers", project_arg()), HasSubstr(R"("name":"p","scope":"project")"));
  // Broken JSON in the project file fails the whole call, although the global file can still be
  // read.
  write(".mcp.json", "{bad");
  EXPECT_THAT(call("get_mcp_servers", project_arg()), HasSubstr("err "));
}

}  // namespace
}  // namespace qz::commands
