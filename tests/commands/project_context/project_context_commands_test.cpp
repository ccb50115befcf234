#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/project_context/project_context_subsystem.hpp"

#include "agents/app_state.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "commands/remote/remote_subsystem.hpp"
#include "commands/settings/settings_subsystem.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_provider.hpp"
#include "documentation/documentation_evidence_reader.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/store/store_schema.hpp"
#include "recall/index/recall_evidence_parser.hpp"
#include "settings/settings_store.hpp"
#include "storage/connection.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/immutable_file.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::commands {
namespace {

using qz::testing::eventually;

using command_testing::run_command;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

std::string git_output(const std::filesystem::path& repo, const std::string& args) {
  std::string out;
  const std::string command = "cd " + testing::shell_quote(repo.string()) + " && git " + args;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void write_settings(const std::filesystem::path& data, bool enabled) {
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"projectContext":{"enabled":)" << (enabled ? "true" : "false")
                                        << "}}";
}

class ProjectContextCommandsTest : public ::testing::Test {
 protected:
  ProjectContextCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::project_context_subsystem());
    command_testing::bind_subsystem(table, subsystems::settings_subsystem());
    command_testing::bind_subsystem(table, subsystems::remote_subsystem());
    state->project_context = manager;
    state->remote_bus = std::make_shared<agents::RemoteEventBus>();
    app.state().manage(state->remote_bus);
    app.state().manage(state);
    app.state().manage(manager);
    app.set_event_sink(events);
    app.create_window("main");
    repo.git("commit -q --allow-empty -m first");
  }

  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  json::Value call_ok(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    EXPECT_TRUE(outcome.has_value()) << name << " " << json::to_string(outcome.error());
    return outcome.has_value() ? *outcome : json::Value();
  }
  std::string project_args() const { return R"({"projectPath":")" + repo.path().string() + R"("})"; }

  testing::ScopedTempDir data_dir;
  testing::ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data_dir.path().string()};
  testing::GitRepo repo;
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<project_context::ContextManager> manager = std::make_shared<project_context::ContextManager>(
      project_context::ContextManagerOptions{
          .task_executor = runtime->executor(),
          .curated_readers = {.documentation = documentation::read_documentation_evidence,
                              .recall = recall::recall_evidence_note}});
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  std::shared_ptr<testing::RecordedEvents> events = std::make_shared<testing::RecordedEvents>();
};

// The panel's whole road on a real repository: activation opens a store with
// the full schema under the data folder, status and diagnostics describe it,
// update and rebuild queue jobs (a second rebuild joins the first), and
// deleting the local data removes the folder.
TEST_F(ProjectContextCommandsTest, ActivateDescribeScheduleAndDelete) {
  write_settings(data_dir.path(), true);
  const json::Value status = call_ok("project_context_activate_project", project_args());
  const std::string project_key = *status.find("projectKey")->as_string();
  EXPECT_THAT(project_key, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_THAT(*status.find("workspaceKey")->as_string(), MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(*status.find("isGit"), json::Value(true));
  EXPECT_EQ(*status.find("branch"), json::Value("main"));
  EXPECT_EQ(*status.find("head"), json::Value(git_output(repo.path(), "rev-parse HEAD")));

  const auto folder = data_dir.path() / "project-context" / "v1" / project_key;
  const auto database = folder / "project-context.sqlite3";
  // The scope task opens the store in the background.
  const auto opened_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (manager->list_store_handles().empty() && std::chrono::steady_clock::now() < opened_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(manager->list_store_handles().empty());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  {
    auto connection = storage::Connection::open(database.string());
    ASSERT_TRUE(connection.has_value());
    for (auto names : {std::vector<std::string_view>(project_context::kStoreTableNames.begin(),
                                                     project_context::kStoreTableNames.end()),
                       std::vector<std::string_view>(project_context::kStoreFullTextTableNames.begin(),
                                                     project_context::kStoreFullTextTableNames.end()),
                       std::vector<std::string_view>{project_context::kClaimPathsTableName}}) {
      for (auto name : names) {
        auto found = connection->query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1",
                                                           std::string(name));
        EXPECT_EQ(found->value_or(0), 1) << name;
      }
    }
    EXPECT_EQ(connection->query_value<std::string>("SELECT value FROM pc_meta WHERE key = 'schema_version'")->value(),
              "4");
  }

  const json::Value diagnostics = call_ok("project_context_get_diagnostics", project_args());
  EXPECT_EQ(*diagnostics.find("databasePath"), json::Value(database.string()));
  EXPECT_EQ(*diagnostics.find("schemaVersion"), json::Value(4));
  EXPECT_GT(*diagnostics.find("diskBytes")->as_u64(), 0U);

  // The scope's task runs due jobs; a build in progress holds them queued.
  manager->governor.mark_activity("build_start", std::chrono::steady_clock::now());
  const json::Value update = call_ok("project_context_update_now", project_args());
  EXPECT_THAT(*update.as_string(), MatchesRegex("job-[0-9a-f]{32}"));
  const json::Value rebuild = call_ok("project_context_rebuild", project_args());
  EXPECT_THAT(*rebuild.as_string(), MatchesRegex("job-[0-9a-f]{32}"));
  EXPECT_EQ(call_ok("project_context_rebuild", project_args()), rebuild);
  EXPECT_NE(update, rebuild);

  const json::Value copied = call_ok("project_context_copy_diagnostics", project_args());
  EXPECT_THAT(*copied.as_string(), StartsWith("Quillarbor Project Context diagnostics\n"));
  EXPECT_THAT(*copied.as_string(), HasSubstr("project key:     " + project_key.substr(0, 12) + "\n"));

  EXPECT_EQ(call("project_context_delete_local_data", project_args()),
            R"(ok {"removed":true,"path":")" + folder.string() + R"(","remaining":[]})");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(manager->list_registry_entries().empty());
}

// A removal that stops part way reports the folder as not removed, with the
// names of what was left in it, and logs why.
TEST_F(ProjectContextCommandsTest, AFailedDeletionListsWhatIsLeft) {
  const json::Value status = call_ok("project_context_get_status", project_args());
  const auto folder = data_dir.path() / "project-context" / "v1" / *status.find("projectKey")->as_string();
  std::filesystem::create_directories(folder / "diagnostics");
  std::ofstream(folder / "observations.jsonl") << "{}\n";
  std::ofstream(folder / "diagnostics" / "corrupt-x") << "x";
  std::ofstream(folder / "a-removable") << "x";
  testing::ImmutableFile held(folder / "observations.jsonl");
  if (!held.held()) GTEST_SKIP() << "cannot make a file immutable here";
  testing::ImmutableFile held_below(folder / "diagnostics" / "corrupt-x");
  log::testing::CaptureLogs logs(log::Level::kWarn);

  const json::Value report = call_ok("project_context_delete_local_data", project_args());
  EXPECT_EQ(json::to_string(report), R"({"removed":false,"path":)" + json::to_string(json::Value(folder.string())) +
                                         R"(,"remaining":["diagnostics","observations.jsonl"]})");
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "project context deletion incomplete: "));
  EXPECT_TRUE(std::filesystem::exists(folder / "observations.jsonl"));
}

// Catches a check that lets a bad path reach the engine, or that logs or
// rewrites the validation text.
TEST_F(ProjectContextCommandsTest, ValidationTexts) {
  const std::string file = (repo.path() / "file.txt").string();
  std::ofstream(file) << "x";
  const std::string dir = repo.path().string();
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"project_context_get_status", R"({"projectPath":"   "})", R"(err "invalid_path: project path is empty")"},
      {"project_context_get_status", R"({"projectPath":"relative/dir"})",
       R"(err "invalid_path: project path is not absolute")"},
      {"project_context_activate_project", R"({"projectPath":")" + file + R"("})",
       R"(err "invalid_path: project path is not an existing directory")"},
      {"project_context_update_now", R"({"projectPath":")" + dir + R"(","workspacePath":"rel"})",
       R"(err "invalid_path: workspace path is not absolute")"},
      {"project_context_get_diagnostics", R"({"projectPath":")" + dir + R"(","workspacePath":"/no/such/dir"})",
       R"(err "invalid_path: workspace path is not an existing directory")"},
      {"project_context_delete_local_data", R"({"projectPath":"rel"})",
       R"(err "invalid_path: project path is not absolute")"},
      {"project_context_release_project", R"({"projectPath":""})", R"(err "invalid_path: project path is empty")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
  // A blank workspace is no workspace; blanks around the project path are trimmed.
  const json::Value status =
      call_ok("project_context_get_status", R"({"projectPath":"  )" + dir + R"(  ","workspacePath":"  "})");
  EXPECT_EQ(*status.find("projectPath"), json::Value(std::filesystem::canonical(dir).string()));
}

// With project context off: updates answer "disabled", the status reads
// "off", and an activation still counts (a release is needed).
TEST_F(ProjectContextCommandsTest, SwitchedOff) {
  write_settings(data_dir.path(), false);
  EXPECT_EQ(call("project_context_update_now", project_args()), R"(ok "disabled")");
  EXPECT_EQ(call("project_context_rebuild", project_args()), R"(ok "disabled")");
  const json::Value status = call_ok("project_context_activate_project", project_args());
  EXPECT_EQ(*status.find("state"), json::Value("off"));
  EXPECT_EQ(*status.find("isGit"), json::Value(true));
  EXPECT_EQ(manager->list_registry_entries().size(), 1U);
  EXPECT_TRUE(manager->jobs.snapshot().empty());
  EXPECT_EQ(call("project_context_release_project", project_args()), "ok null");
  EXPECT_TRUE(manager->list_registry_entries().empty());
}

// An activated repository is indexed in the background: the status counts
// its files and claims with generic coverage, and a rebuild's job runs,
// activates a rebuilt store and indexes it.
TEST_F(ProjectContextCommandsTest, ActivationIndexesAndARebuildRuns) {
  for (int i = 0; i < 40; ++i) repo.write("src/f" + std::to_string(i) + (i == 0 ? ".rs" : ".txt"), "x\n");
  repo.git("add -A");
  repo.git("commit -q -m files");
  write_settings(data_dir.path(), true);
  const json::Value activated = call_ok("project_context_activate_project", project_args());
  const std::string project_key = *activated.find("projectKey")->as_string();
  const std::string workspace_key = *activated.find("workspaceKey")->as_string();
  auto wait_ready = [&] {
    for (int i = 0; i < 2000; ++i) {
      const auto current = manager->read_scope_status(project_key, workspace_key);
      if (current && current->state == project_context::IndexState::kReady) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(wait_ready());
  const json::Value status = call_ok("project_context_get_status", project_args());
  EXPECT_EQ(*status.find("indexedFiles"), json::Value(40));
  EXPECT_GT(*status.find("claimCount")->as_u64(), 0U);
  EXPECT_EQ(*status.find("coverage")->find("generic"), json::Value(true));
  EXPECT_THAT(json::to_string(*status.find("sources")), HasSubstr(R"("id":"generic")"));
  EXPECT_THAT(json::to_string(*status.find("sources")), HasSubstr(R"("completion":"complete")"));

  const json::Value rebuild = call_ok("project_context_rebuild", project_args());
  EXPECT_THAT(*rebuild.as_string(), MatchesRegex("job-[0-9a-f]{32}"));
  const std::string job_id = *rebuild.as_string();
  EXPECT_TRUE(eventually([&] {
    for (const auto& event : manager->status_history()) {
      if (event.job_id == job_id && event.state == project_context::IndexState::kReady) return true;
    }
    return false;
  }));
  // The staged store took the live one's place rather than waiting for the next open.
  const json::Value diagnostics = call_ok("project_context_get_diagnostics", project_args());
  const std::string database = *diagnostics.find("databasePath")->as_string();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(database).parent_path() /
                                       "project-context.rebuilt.sqlite3"));
  EXPECT_TRUE(wait_ready());
}

// A repository with history, a tag file made by ctags, a small LSIF dump,
// project documentation and recall notes: every source it can feed covers
// the index and reports complete; with documentation off its source says why.
TEST_F(ProjectContextCommandsTest, EvidenceSourcesCoverARichRepository) {
  repo.write("package.json", R"({"name":"p","scripts":{"test":"node test.js","build":"tsc"}})");
  repo.write("Makefile", "all:\n\tcc -o app src/main.c\n");
  repo.write(".github/workflows/ci.yml", "on: push\njobs:\n  test:\n    runs-on: ubuntu-latest\n");
  repo.write("src/main.c", "int helper(void) { return 1; }\nint main(void) { return helper(); }\n");
  repo.write("src/old.c", "int old(void) { return 0; }\n");
  repo.git("add -A");
  repo.git("commit -q -m scaffold");
  for (int i = 0; i < 3; ++i) {
    repo.write("src/main.c", "int main(void) { return " + std::to_string(i) + "; }\n");
    repo.write("Makefile", "all:\n\tcc -o app" + std::to_string(i) + " src/main.c\n");
    repo.git("commit -q -am change" + std::to_string(i));
  }
  repo.git("mv src/old.c src/renamed.c");
  repo.git("commit -q -m rename");
  const std::string ctags = "cd " + testing::shell_quote(repo.path().string()) + " && ctags -R -f tags src";
  if (std::system(ctags.c_str()) != 0) GTEST_SKIP() << "no ctags";
  const auto uri = "file://" + repo.path().string() + "/src/main.c";
  repo.write("dump.lsif",
             "{\"id\":1,\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"" + uri + "\"}\n"
             "{\"id\":2,\"type\":\"vertex\",\"label\":\"range\"}\n"
             "{\"id\":3,\"type\":\"edge\",\"label\":\"contains\",\"outV\":1,\"inVs\":[2]}\n"
             "{\"id\":4,\"type\":\"vertex\",\"label\":\"moniker\",\"identifier\":\"c:main\"}\n"
             "{\"id\":5,\"type\":\"edge\",\"label\":\"moniker\",\"outV\":2,\"inV\":4}\n");
  repo.write("docs/documentation/coding/setup.md",
             "---\nschema_version: 1\nid: setup\ntitle: Setup\ncategory: coding\ncreated_at: 2026-01-01T00:00:00Z\n"
             "updated_at: 2026-01-01T00:00:00Z\nsource_paths:\n  - src/main.c\n---\n\n# Setup\n\nRun make.\n");
  repo.write(".recall/notes/build.md",
             "---\nid: build-flags\ntype: landmine\ntrust: high\ndiscovered: 2026-01-01\nsource_paths:\n  - Makefile\n"
             "---\n# Build flags\n\nThe Makefile needs cc.\n");

  std::filesystem::create_directories(data_dir.path());
  auto settings_with = [&](bool documentation) {
    std::ofstream(data_dir.path() / "settings.json")
        << R"({"projectContext":{"enabled":true},"documentationEnabled":)" << (documentation ? "true" : "false")
        << R"(,"recall":{"enabled":true}})";
  };
  settings_with(true);
  const json::Value activated = call_ok("project_context_activate_project", project_args());
  const std::string project_key = *activated.find("projectKey")->as_string();
  const std::string workspace_key = *activated.find("workspaceKey")->as_string();
  auto source_of = [&](const json::Value& status, std::string_view id) -> json::Value {
    for (const auto& source : *status.find("sources")->as_array()) {
      if (*source.find("id")->as_string() == id) return source;
    }
    return json::Value();
  };
  auto wait_for_source = [&](std::string_view id, std::string_view completion) {
    for (int i = 0; i < 3000; ++i) {
      const auto current = manager->read_scope_status(project_key, workspace_key);
      if (current && current->state == project_context::IndexState::kReady) {
        const json::Value status = call_ok("project_context_get_status", project_args());
        const auto source = source_of(status, id);
        if (source.is_object() && *source.find("completion")->as_string() == completion) return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return json::Value();
  };
  const json::Value status = wait_for_source("recall", "complete");
  ASSERT_TRUE(status.is_object()) << json::to_string(call_ok("project_context_get_status", project_args()));
  for (const char* source : {"git", "syntax", "semantic", "documentation", "recall"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(*status.find("coverage")->find(source), json::Value(true)) << json::to_string(status);
    EXPECT_EQ(*source_of(status, source).find("completion"), json::Value("complete")) << json::to_string(status);
  }

  settings_with(false);
  (void)call_ok("project_context_rebuild", project_args());
  // Switched off, the source has nothing to give: no failure, no message.
  const json::Value off = wait_for_source("documentation", "unsupported");
  ASSERT_TRUE(off.is_object()) << json::to_string(call_ok("project_context_get_status", project_args()));
  EXPECT_EQ(*source_of(off, "documentation").find("healthy"), json::Value(true)) << json::to_string(off);
  EXPECT_EQ(*source_of(off, "documentation").find("message"), json::Value()) << json::to_string(off);
}

// With enrichment on and a key, a saved file's job sends one compact request
// to the provider and the validated claim appears as the ai_enrichment source.
TEST_F(ProjectContextCommandsTest, AFileChangeJobEnrichesThroughTheProvider) {
  const std::string key = "sk-ant-api03-" + std::string(40, 'E');
  qz::testing::FakeProvider fake([](const qz::testing::ProviderRequest& request) {
    // Cite the first source the prompt names.
    const auto at = request.body.find("\\\"id\\\":\\\"");
    const auto start = at + 9;
    const auto id = request.body.substr(start, request.body.find("\\\"", start) - start);
    const std::string reply = R"({"claims":[{"text":"The parser and the lexer change together","type":"architecture",)"
                              R"("negativeKnowledge":false,"sourceClaimIds":[")" + id + R"("],"paths":[],"symbols":[]}]})";
    return qz::testing::ProviderAnswer::json(
        200, R"({"content":[{"type":"text","text":)" + json::to_string(json::Value(reply)) +
                 R"(}],"usage":{"input_tokens":10,"output_tokens":5}})",
        "OK");
  });
  testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  repo.write("src/parser.c", "int parse(void) { return 0; }\n");
  repo.write("src/lexer.c", "int lex(void) { return 0; }\n");
  repo.write("tags", "parse\tsrc/parser.c\t1\nlex\tsrc/lexer.c\t1\n");
  repo.git("add -A");
  repo.git("commit -q -m sources");
  std::ofstream(data_dir.path() / "settings.json")
      << R"({"projectContext":{"enabled":true,"aiEnrichmentEnabled":true,"aiProvider":"anthropic",)"
      << R"("aiModel":"claude-haiku-4-5"},"apiKeys":{"anthropic":")" << key << R"("}})";
  const json::Value activated = call_ok("project_context_activate_project", project_args());
  const std::string project_key = *activated.find("projectKey")->as_string();
  const std::string workspace_key = *activated.find("workspaceKey")->as_string();
  for (int i = 0; i < 2000; ++i) {
    const auto current = manager->read_scope_status(project_key, workspace_key);
    if (current && current->state == project_context::IndexState::kReady) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both files saved: the job's syntax claims for them are the candidates.
  repo.write("src/parser.c", "int parse(void) { return 1; }\n");
  repo.write("src/lexer.c", "int lex(void) { return 1; }\n");
  std::string sources;
  for (int i = 0; i < 1500 && sources.find("ai_enrichment") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sources = json::to_string(*call_ok("project_context_get_status", project_args()).find("sources"));
  }
  EXPECT_THAT(sources, HasSubstr(R"("id":"ai_enrichment")"));
  ASSERT_EQ(fake.requests().size(), 1U);
  EXPECT_THAT(fake.last_request().body, HasSubstr(R"({\"trigger\":\"file_change\",\"sources\":[{\"id\":)"));
  EXPECT_THAT(fake.last_request().body, Not(HasSubstr(R"(\"trigger\": )")));
}

// Switching project context off through the settings command marks each
// active scope off under its real keys and leaves it registered.
TEST_F(ProjectContextCommandsTest, SettingsSwitchOffAnnouncesTheRealKeys) {
  write_settings(data_dir.path(), true);
  const json::Value status = call_ok("project_context_activate_project", project_args());
  const std::string project_key = *status.find("projectKey")->as_string();
  const std::string workspace_key = *status.find("workspaceKey")->as_string();
  // The activation started the scope's task: its bootstrap pass reports first.
  for (int i = 0; i < 1000; ++i) {
    const auto current = manager->read_scope_status(project_key, workspace_key);
    if (current && current->state == project_context::IndexState::kReady) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  events->take();
  EXPECT_EQ(call("update_settings", R"({"settings":{"projectContext":{"enabled":false}}})"), "ok null");
  const auto payloads = events->payloads_of("project-context-status-changed");
  ASSERT_EQ(payloads.size(), 1U);
  EXPECT_THAT(payloads[0], StartsWith(R"({"projectKey":")" + project_key + R"(","workspaceKey":")" + workspace_key +
                                      R"(","jobId":null,"state":"off")"));
  EXPECT_TRUE(manager->list_store_handles().empty());
  EXPECT_EQ(manager->list_registry_entries().size(), 1U);
}

// The remote-access commands save the settings file too, so the manager
// follows the switch as the saved file holds it, whatever changed it before.
TEST_F(ProjectContextCommandsTest, RemoteSettingsSavesHandTheSwitchToTheManager) {
  write_settings(data_dir.path(), true);
  const json::Value status = call_ok("project_context_activate_project", project_args());
  const std::string project_key = *status.find("projectKey")->as_string();
  const std::string workspace_key = *status.find("workspaceKey")->as_string();
  ASSERT_TRUE(eventually([&] {
    const auto current = manager->read_scope_status(project_key, workspace_key);
    return current && current->state == project_context::IndexState::kReady;
  }));
  events->take();

  write_settings(data_dir.path(), false);
  EXPECT_EQ(call("set_remote_enabled", R"({"enabled":true})"), "ok true");
  const auto payloads = events->payloads_of("project-context-status-changed");
  ASSERT_FALSE(payloads.empty());
  EXPECT_THAT(payloads.back(), StartsWith(R"({"projectKey":")" + project_key));
  EXPECT_THAT(payloads.back(), HasSubstr(R"("state":"off")"));
  EXPECT_TRUE(manager->list_store_handles().empty());

  write_settings(data_dir.path(), true);
  EXPECT_EQ(call("update_remote_settings", R"({"remote":{}})"), "ok null");
  EXPECT_TRUE(eventually([&] { return !manager->list_store_handles().empty(); }));
}

// A store file that is not a database is put aside with a note, and the
// scope carries on with a fresh store.
TEST_F(ProjectContextCommandsTest, GarbageStoreIsQuarantinedWithItsNote) {
  write_settings(data_dir.path(), true);
  const json::Value first = call_ok("project_context_get_status", project_args());
  const std::string project_key = *first.find("projectKey")->as_string();
  const auto folder = data_dir.path() / "project-context" / "v1" / project_key;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "project-context.sqlite3") << std::string(4096, 'g');

  call_ok("project_context_activate_project", project_args());
  const auto opened_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (manager->list_store_handles().empty() && std::chrono::steady_clock::now() < opened_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const json::Value diagnostics = call_ok("project_context_get_diagnostics", project_args());
  const json::Array& history = *diagnostics.find("corruptionHistory")->as_array();
  ASSERT_EQ(history.size(), 2U);
  EXPECT_THAT(*history[0].as_string(),
              MatchesRegex(".* quarantined project-context.sqlite3: project context data is corrupt: .*"));
  EXPECT_THAT(*history[1].as_string(), HasSubstr("replayed 0 observations from the journal (0 unusable)"));
  std::vector<std::string> quarantined;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "diagnostics")) {
    quarantined.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(quarantined.size(), 1U);
  EXPECT_THAT(quarantined[0], MatchesRegex("corrupt-[0-9]{8}T[0-9]{9}Z-project-context.sqlite3"));
}

}  // namespace
}  // namespace qz::commands
