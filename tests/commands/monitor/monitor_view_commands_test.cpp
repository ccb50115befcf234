/*
 * Drives the monitor commands through a command table and checks both the JSON they answer and the
 * files or requests they leave behind. The fixture binds the monitor subsystem, hands the
 * application a monitor service backed by a test database, and turns each outcome into one "ok
 * ..." or "err ..." string. The first test runs as a chain: start the receiver, write the set-up
 * files, read the token back from them, post an export, then list the spans. The others cover
 * bootstrapping on save, and the git, discovery, key and health probes, with local fake servers in
 * the place of remote ones.
 */
#include <gtest/gtest.h>

#include <boost/beast/http/verb.hpp>

#include <filesystem>
#include <fstream>

#include "commands/lifecycle/command_driver.hpp"
#include "commands/monitor/monitor_subsystem.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_provider.hpp"
#include "ipc/subsystem.hpp"
#include "monitor/monitor_service.hpp"
#include "support/bridge_test_client.hpp"
#include "support/git_repo.hpp"
#include "support/otlp_fixtures.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"

namespace qz::commands {
namespace {

namespace http = boost::beast::http;
using command_testing::run_command;

// Returns the text after the first "=" of the first line that starts with the name and "=", so a
// value that contains "=" itself stays whole: "A=b=c" gives "b=c" for A. A file that can't be
// opened and a name that isn't there both give an empty string.
std::string env_value(const std::filesystem::path& env_file, std::string_view name) {
  std::ifstream file(env_file);
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(std::string(name) + "=")) return line.substr(name.size() + 1);
  }
  return "";
}

// Member order matters here. The environment override is built from data_dir and the service from
// db, so both must be declared earlier; the constructor body runs after all of them. Destruction
// goes in reverse, which keeps the database alive until the service and the application are gone.
class MonitorViewCommandsTest : public ::testing::Test {
 protected:
  MonitorViewCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::monitor_subsystem());
    app.state().manage(monitors);
  }

  // The prefix keeps success and failure apart in a single string. Callers cut "ok " off with
  // substr(3) before parsing. An error is written as JSON too, so a text error shows up with its
  // quotes.
  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  std::string project() const { return project_dir.path().string(); }
  // The result already carries its quotes and escapes, so it is spliced into raw JSON without
  // adding any.
  std::string quoted_project() const { return json::to_string(json::Value(project())); }

  testing::ScopedTempDir data_dir;
  testing::ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data_dir.path().string()};
  testing::ScopedTempDir project_dir;
  testing::SessionDatabase db;
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<monitor::MonitorService> monitors = std::make_shared<monitor::MonitorService>(*db.database());
};

// The whole road: the set-up command writes the files, the app exports with
// them, and the listing shows its spans under the project.
TEST_F(MonitorViewCommandsTest, AnExportWithTheSetUpFilesIsListedUnderTheProject) {
  // The receiver starts before the set-up command because the expected endpoint contains its port
  // and receiverOnline must be true.
  auto receiver = monitors->start_telemetry_receiver();
  ASSERT_NE(receiver, nullptr);
  const std::uint16_t port = receiver->port();

  const std::string setup = call("monitor_telemetry_setup", R"({"projectPath":)" + quoted_project() +
                                                                 R"(,"environment":"staging","enable":true})");
  ASSERT_TRUE(setup.starts_with("ok ")) << setup;
  auto described = json::parse(setup.substr(3)).value();
  EXPECT_EQ(*described.find("endpoint")->as_string(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(described.find("receiverOnline")->as_bool(), true);
  EXPECT_EQ(described.find("enabled")->as_bool(), true);
  EXPECT_EQ(described.find("environmentVariables")->as_array()->size(), 5u);

  const auto env_file = project_dir.path() / ".quillarbor" / "telemetry.env";
  const std::string headers = env_value(env_file, "OTEL_EXPORTER_OTLP_HEADERS");
  ASSERT_TRUE(headers.starts_with("authorization=Bearer%20")) << headers;
  // The header value in the file is percent-encoded, with %20 for the space. The prefix is cut off
  // in that form, and the requests below write the space literally.
  const std::string token = headers.substr(std::string_view("authorization=Bearer%20").size());

  // Each request gets its own connection, so a refused one can't disturb the next. Entries in
  // extra replace the default header of the same name.
  auto post = [&](std::string body, std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> all{{"Content-Type", "application/x-protobuf"}};
    for (auto& [key, value] : extra) all[key] = value;
    return testing::TestHttpConnection(port).request(http::verb::post, "/v1/traces", std::move(body), all);
  };
  const std::string body = testing::otlp_fixture("export_two_spans.pb");
  const std::map<std::string, std::string> authorised{{"Authorization", "Bearer " + token}};
  // Of the five posts this is the one that is accepted. The span count further down is what this
  // single body brings in.
  EXPECT_EQ(post(body, authorised).status, 200);
  EXPECT_EQ(post(body, {}).status, 401);
  // Starting from the authorised headers means the token is right, so the 403 can come only from
  // the added Origin. The Host case below works the same way, with the correct port but a foreign
  // name.
  auto from_page = authorised;
  from_page["Origin"] = "http://evil.example";
  EXPECT_EQ(post(body, from_page).status, 403);
  auto wrong_host = authorised;
  wrong_host["Host"] = "attacker.example:" + std::to_string(port);
  EXPECT_EQ(post(body, wrong_host).status, 403);
  // 10 MiB is 10 * 1024 * 1024 = 10,485,760 bytes, so this body is one byte over. The token is
  // valid, which leaves the size as the reason for the refusal.
  EXPECT_EQ(post(std::string(10'485'761, 'x'), authorised).status, 413);

  const std::string listed =
      call("monitor_list_telemetry_spans",
           R"({"projectPath":)" + quoted_project() + R"(,"since":0,"until":4000000000,"limit":50000})");
  ASSERT_TRUE(listed.starts_with("ok ")) << listed;
  auto spans = json::parse(listed.substr(3)).value();
  ASSERT_EQ(spans.as_array()->size(), 2u);
  // Both started in the same second: their order is not fixed.
  const json::Value* found = nullptr;
  // The pointer refers to an element inside spans, so spans must outlive every use of it.
  for (const json::Value& span : *spans.as_array()) {
    if (*span.find("spanId")->as_string() == "eee19b7ec3c1b174") found = &span;
  }
  ASSERT_NE(found, nullptr);
  const json::Value& root = *found;
  // The path and environment asserted here match what the set-up call was given.
  EXPECT_EQ(*root.find("projectPath")->as_string(), project());
  EXPECT_EQ(*root.find("environment")->as_string(), "staging");
  EXPECT_EQ(*root.find("statusCode")->as_string(), "error");
  EXPECT_EQ(root.find("httpStatus")->as_i64(), 503);
  EXPECT_TRUE(root.find("attributesJson")->is_string());

  // A reversed range is an error, while a limit of zero is a valid request that gives an empty
  // list even though two spans are stored.
  EXPECT_EQ(call("monitor_list_telemetry_spans", R"({"since":5,"until":4})"),
            R"(err "since must not be after until")");
  EXPECT_EQ(call("monitor_list_telemetry_spans", R"({"since":0,"until":4000000000,"limit":0})"), "ok []");
}

TEST_F(MonitorViewCommandsTest, SavingAMonitorBootstrapsTheSetUpFilesWithoutOverwriting) {
  std::filesystem::create_directories(project_dir.path() / ".quillarbor");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // save runs.
  std::ofstream(project_dir.path() / ".quillarbor" / "telemetry.env") << "edited";
  const std::string saved = call(
      "monitor_save_config",
      R"({"req":{"config":{"projectPath":)" + quoted_project() +
          R"(,"enabled":true,"gitRepoUrl":"","reportBranch":"","triageProvider":"","triageModel":"",)"
          R"("investigateAgentId":"claude_code","investigateModel":"","investigateEffort":"","scheduleTime":"03:00",)"
          R"("autoInvestigate":false,"createdAt":0,"updatedAt":0},"sources":[]}})");
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  std::ifstream env(project_dir.path() / ".quillarbor" / "telemetry.env");
  // The two files are treated separately: the existing one keeps its content, and the absent
  // telemetry.json is still created.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(env), {}), "edited");
  EXPECT_TRUE(std::filesystem::is_regular_file(project_dir.path() / ".quillarbor" / "telemetry.json"));
}

TEST_F(MonitorViewCommandsTest, TheProbesAnswerThroughTheBridge) {
  // The quotes are escaped twice. The message quotes the path, turning " into \", and encoding the
  // message as JSON turns that into \\\".
  EXPECT_EQ(call("monitor_git_check", R"({"projectPath":"/no/such \"dir\""})"),
            R"(err "projectPath: \"/no/such \\\"dir\\\"\" is not a directory")");
  EXPECT_EQ(call("monitor_autodiscover", R"({"projectPath":"/no/such"})"),
            R"(err "projectPath: \"/no/such\" is not a directory")");

  testing::GitRepo repo;
  repo.commit_file("logs/app.log", "x");
  const std::string repo_path = json::to_string(json::Value(repo.path().string()));
  EXPECT_EQ(call("monitor_git_check", R"({"projectPath":)" + repo_path + "}"),
            R"(ok {"isRepo":true,"remoteUrl":null,"defaultBranch":null,"currentBranch":"main"})");

  // This server answers 401 to every request and records it, so the test can tell a lookup that
  // failed from one that never happened.
  testing::FakeProvider render(testing::ProviderAnswer::json(401, "{}"));
  testing::ScopedEnv base("QUILLARBOR_RENDER_API_BASE", render.url());
  // A key made of blanks counts as no key: the log file is still discovered, there is no warning
  // and no request goes out. The empty request list has to be checked before the keyed call below
  // adds to it.
  const std::string blank_key = call("monitor_autodiscover", R"({"projectPath":)" + repo_path + R"(,"renderApiKey":"  "})");
  EXPECT_NE(blank_key.find(R"("label":"Log files: logs/*.log")"), std::string::npos) << blank_key;
  EXPECT_NE(blank_key.find(R"("warnings":[])"), std::string::npos) << blank_key;
  EXPECT_TRUE(render.requests().empty());
  // The key is trimmed before use, so " k " is sent as "Bearer k".
  const std::string keyed = call("monitor_autodiscover", R"({"projectPath":)" + repo_path + R"(,"renderApiKey":" k "})");
  EXPECT_NE(keyed.find("Render lookup failed: auth: Render rejected the API key (HTTP 401)"), std::string::npos)
      << keyed;
  ASSERT_EQ(render.requests().size(), 1u);
  EXPECT_EQ(render.requests()[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(call("monitor_test_render_key", R"({"apiKey":""})"),
            R"x(err "auth: Render rejected the API key (HTTP 401)")x");

  testing::FakeProvider site(testing::ProviderAnswer::json(503, "down"));
  // The source is saved with an empty projectPath, yet the check below finds it under the project
  // of the config. Its configJson is JSON held inside a JSON string, hence the escaped quotes.
  const std::string saved = call(
      "monitor_save_config",
      R"({"req":{"config":{"projectPath":)" + quoted_project() +
          R"(,"enabled":true,"gitRepoUrl":"","reportBranch":"","triageProvider":"","triageModel":"",)"
          R"("investigateAgentId":"claude_code","investigateModel":"","investigateEffort":"","scheduleTime":"03:00",)"
          R"("autoInvestigate":false,"createdAt":0,"updatedAt":0},"sources":[{"id":"s1","projectPath":"",)"
          R"("environment":"prod","sourceType":"file","label":"App","configJson":"{\"globs\":[\"*.log\"]}",)"
          R"("envUrl":")" + site.url() + R"(/","enabled":true,"errorPatterns":"[]","createdAt":0,"updatedAt":0}]}})");
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  const std::string checked = call("monitor_run_health_checks", R"({"projectPath":)" + quoted_project() + "}");
  // A 503 is reported as a result with ok false, and the command itself still succeeds. Only the
  // start of the answer is compared, which leaves the fields after httpStatus open.
  EXPECT_TRUE(checked.starts_with(R"(ok [{"sourceId":"s1","envUrl":")" + site.url() + R"(/","ok":false,"httpStatus":503,)"))
      << checked;
}

}  // namespace
}  // namespace qz::commands
