/*
 * Exercises log monitoring from saved configuration to scanned findings, using sources that read
 * files, run a shell command or call an HTTP API played by a local fake. A scan stores its run and
 * findings in the session database, and later commands read them back, so the steps within a test
 * build on one another. Environment variables point the data directory and the API addresses at
 * temporary places, which must be set before the scan that uses them. Replies are checked either
 * as flattened text or as parsed JSON through small lookup helpers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "scheduler/store/scheduled_jobs.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;
using ::testing::HasSubstr;

// Adds to the end and keeps what is there, as a log writer would, so a following scan has only the
// new lines to find. The caller supplies the newlines.
void append(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// The service and the event recorder are shared pointers, so a test can still read the recorder
// after the application has been given it.
class MonitorCommandsTest : public ::testing::Test {
 protected:
  MonitorCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::monitor_subsystem());
    app.state().manage(monitors);
    app.set_event_sink(events);
    app.create_window("main");
  }

  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  // For steps whose value is needed later. A failure is recorded but does not stop the test: the
  // caller gets a null value and goes on.
  json::Value call_ok(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    EXPECT_TRUE(outcome.has_value()) << name << " " << json::to_string(outcome.error());
    return outcome.has_value() ? *outcome : json::Value();
  }
  // A missing key or a value of another type becomes empty text, so a wrong reply shows up as a
  // failed comparison and not as a null dereference.
  static std::string text_of(const json::Value& value, std::string_view key) {
    const json::Value* found = value.find(key);
    return found != nullptr && found->is_string() ? *found->as_string() : "";
  }
  // Returns -1 for a missing or non-integer member, which cannot be mistaken for a count.
  static std::int64_t number_of(const json::Value& value, std::string_view key) {
    const json::Value* found = value.find(key);
    return found != nullptr ? found->as_i64().value_or(-1) : -1;
  }

  std::string project() const { return project_dir.path().string(); }
  // Expects sources as ready JSON objects joined by commas and places them inside the array. The
  // triage provider and model are left empty, which the triage test relies on.
  std::string save_args(const std::string& sources) const {
    return R"({"req":{"config":{"projectPath":")" + project() +
           R"(","enabled":true,"gitRepoUrl":"","reportBranch":"","triageProvider":"","triageModel":"",)"
           R"("investigateAgentId":"claude_code","investigateModel":"","investigateEffort":"","scheduleTime":"03:00",)"
           R"("autoInvestigate":false,"createdAt":0,"updatedAt":0},"sources":[)" +
           sources + "]}}";
  }
  // The configuration travels as a string that itself contains JSON, so it is encoded a second
  // time: {"globs":7} is sent as "{\"globs\":7}". The result ends with the object's closing brace,
  // and the render test inserts a member just before it.
  static std::string source(std::string_view id, std::string_view type, std::string_view config_json) {
    return R"({"id":")" + std::string(id) + R"(","projectPath":"","environment":"prod","sourceType":")" +
           std::string(type) + R"(","label":"App","configJson":)" +
           json::to_string(json::Value(std::string(config_json))) +
           R"(,"envUrl":"","enabled":true,"errorPatterns":"[]","createdAt":0,"updatedAt":0})";
  }
  std::string scan() {
    return call("monitor_run_scan", R"({"projectPath":")" + project() + R"(","trigger":"manual"})");
  }
  json::Value findings() {
    return call_ok("monitor_list_findings", R"({"filter":{"projectPath":")" + project() + R"("}})");
  }

  testing::ScopedTempDir data_dir;
  testing::ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data_dir.path().string()};
  testing::ScopedTempDir project_dir;
  testing::SessionDatabase db;
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<monitor::MonitorService> monitors = std::make_shared<monitor::MonitorService>(*db.database());
  std::shared_ptr<testing::RecordedEvents> events = std::make_shared<testing::RecordedEvents>();
};

// The monitor view's whole road on a project with logs/app.log: save, scan,
// new lines only, resolve, regression, statistics, progress events.
TEST_F(MonitorCommandsTest, SaveScanResolveAndRegress) {
  const auto log = project_dir.path() / "logs" / "app.log";
  // The info line is not an event, which leaves three. The two timeouts differ only in their
  // number and share one finding, so the first scan reports 3 events and 2 new findings.
  append(log, "ERROR db timeout after 3000ms\ninfo fine\nERROR db timeout after 12ms\nFATAL disk full\n");
  const json::Value saved =
      call_ok("monitor_save_config", save_args(source("s1", "file", R"({"globs":["logs/*.log"]})")));
  EXPECT_EQ(text_of(*saved.find("config"), "projectPath"), project());
  // Saving a configuration also creates a scheduled job, stored under the project path. The two
  // checks tell a failed lookup from a missing row.
  auto job = scheduler::find_scheduled_job_row(*db.database(), "monitor::" + project());
  ASSERT_TRUE(job.has_value() && job->has_value());
  EXPECT_EQ((*job)->job_type, "monitor");

  const json::Value listed = call_ok("monitor_list_configs", "{}");
  ASSERT_TRUE(listed.is_array());
  EXPECT_EQ(listed.as_array()->size(), 1u);

  const std::string first = scan();
  ASSERT_THAT(first, ::testing::StartsWith("ok ")) << first;
  // Skips the three characters of "ok " to reach the JSON.
  const json::Value run = *json::parse(first.substr(3));
  EXPECT_EQ(text_of(run, "status"), "ok");
  EXPECT_EQ(text_of(run, "trigger"), "manual");
  EXPECT_EQ(number_of(run, "eventsScanned"), 3);
  EXPECT_EQ(number_of(run, "findingsNew"), 2);
  EXPECT_EQ(findings().as_array()->size(), 2u);
  // Progress is sent once per source, with an index that starts at zero.
  EXPECT_EQ(events->payloads_of("monitor-scan-progress"),
            std::vector<std::string>{R"({"projectPath":")" + project() +
                                     R"(","sourceId":"s1","label":"App","index":0,"total":1})"});

  append(log, "ERROR db timeout after 7ms\n");
  const json::Value second = *json::parse(scan().substr(3));
  // Only the appended line is read. Its 7ms folds into the known timeout finding, hence one update
  // and nothing new.
  EXPECT_EQ(number_of(second, "eventsScanned"), 1);
  EXPECT_EQ(number_of(second, "findingsNew"), 0);
  EXPECT_EQ(number_of(second, "findingsUpdated"), 1);

  std::string timeout_id;
  const json::Value after_second = findings();
  for (const auto& finding : *after_second.as_array()) {
    // Ids are not known in advance, so the finding is recognised by its title and followed by id
    // from here on.
    if (text_of(finding, "title").starts_with("ERROR db timeout")) timeout_id = text_of(finding, "id");
  }
  ASSERT_FALSE(timeout_id.empty());
  EXPECT_EQ(call("monitor_count_open", R"({"projectPath":")" + project() + R"("})"), "ok 2");
  call_ok("monitor_update_finding_status", R"({"id":")" + timeout_id + R"(","status":"resolved","diagnosis":"pool"})");
  // Without a project path the count still answers; resolving one of the two findings leaves 1.
  EXPECT_EQ(call("monitor_count_open", "{}"), "ok 1");
  // A resolved finding cannot be moved back to triaged by hand.
  EXPECT_EQ(call("monitor_update_finding_status", R"({"id":")" + timeout_id + R"(","status":"triaged"})"),
            "err \"Database error: Illegal finding transition 'resolved' -> 'triaged'\"");

  // The same error after resolution reopens the old finding under its old id, marks it regressed
  // and counts the relapse.
  append(log, "ERROR db timeout after 1ms\n");
  ASSERT_THAT(scan(), ::testing::StartsWith("ok "));
  const json::Value after_regression = findings();
  for (const auto& finding : *after_regression.as_array()) {
    if (text_of(finding, "id") != timeout_id) continue;
    EXPECT_EQ(text_of(finding, "status"), "regressed");
    EXPECT_EQ(number_of(finding, "regressedCount"), 1);
  }

  // Three scans have run by now, so the limit is what cuts the list to two.
  const json::Value runs = call_ok("monitor_list_runs", R"({"projectPath":")" + project() + R"(","limit":2})");
  EXPECT_EQ(runs.as_array()->size(), 2u);
  const json::Value stats = call_ok("monitor_get_stats", R"({"projectPath":")" + project() + R"("})");
  // A regressed finding counts as open again: the timeout and the full disk make 2.
  EXPECT_EQ(number_of(stats, "open"), 2);
  EXPECT_EQ(number_of(stats, "openCritical"), 1);
  EXPECT_EQ(*stats.find("mttrSecs"), json::Value());  // the resolved one regressed
  EXPECT_EQ(*stats.find("scanHealth"), json::Value(1.0));

  EXPECT_EQ(call("monitor_delete_config", R"({"projectPath":")" + project() + R"("})"), "ok null");
  EXPECT_EQ(scan(), "err \"project " + project() + " is not monitored\"");
}

TEST_F(MonitorCommandsTest, FailedSourcesMakeThePartialRunAndBadRequestsAreRefused) {
  append(project_dir.path() / "logs" / "app.log", "ERROR once\n");
  // The second source has a number where globs expects a list. Saving accepts it, and the fault
  // surfaces only when the scan reads that source.
  call_ok("monitor_save_config", save_args(source("s1", "file", R"({"globs":["logs/*.log"]})") + "," +
                                           source("s2", "file", R"({"globs":7})")));
  const json::Value run = *json::parse(scan().substr(3));
  // One failing source does not stop the other: the run is partial, and the report names the
  // source that failed.
  EXPECT_EQ(text_of(run, "status"), "partial");
  EXPECT_EQ(text_of(run, "error"), "1/2 source(s) failed");
  EXPECT_THAT(text_of(run, "report"),
              HasSubstr(R"("sourceId":"s2","label":"App","ok":false,"events":0,"message":"configJson: )"));

  // The source type, by contrast, is checked on saving, and case counts.
  EXPECT_THAT(call("monitor_save_config", save_args(source("s1", "File", "{}"))),
              HasSubstr("sourceType: must be one of file|render|command, got \\\"File\\\""));
  // Written straight to the table because saving refuses this value. The scan has to cope with
  // such a row and reports the type before it looks at the malformed globs.
  db.sql("UPDATE monitor_sources SET source_type = 'File' WHERE id = 's2'");
  const json::Value unknown = *json::parse(scan().substr(3));
  EXPECT_THAT(text_of(unknown, "report"), HasSubstr("sourceType: unknown File"));
}

// The key is sealed by the save, opened by the scan and sent only as the
// bearer header; a source without one fails before any request.
TEST_F(MonitorCommandsTest, RenderSourcesReadWithTheSealedKey) {
  // The fake reports no further pages, so one request is enough for the source that has a key.
  testing::FakeProvider render(testing::ProviderAnswer::json(
      200, R"({"logs":[{"text":"ERROR payment failed 42","level":"error"}],"hasMore":false})", "OK"));
  testing::ScopedEnv base("QUILLARBOR_RENDER_API_BASE", render.url());
  std::string keyed = source("r1", "render", R"({"ownerId":"o","serviceIds":["s"]})");
  // Inserts the extra member just before the closing brace, the last character of the source text.
  keyed.insert(keyed.size() - 1, R"(,"secretPlain":"rnd_key")");
  const std::string keyless = source("r2", "render", R"({"ownerId":"o","serviceIds":["s"]})");
  call_ok("monitor_save_config", save_args(keyed + "," + keyless));
  const json::Value run = *json::parse(scan().substr(3));
  EXPECT_EQ(text_of(run, "status"), "partial");
  EXPECT_EQ(number_of(run, "eventsScanned"), 1);
  EXPECT_THAT(text_of(run, "report"), HasSubstr(R"("message":"auth: no API key stored for this source")"));
  // Two sources but one request: the source without a key never reached the server. The assertion
  // also protects the indexing below.
  ASSERT_EQ(render.requests().size(), 1u);
  EXPECT_EQ(render.requests()[0].header("Authorization"), "Bearer rnd_key");
  std::ifstream store(data_dir.path() / "monitor-secrets.json");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(store), {}), ::testing::Not(HasSubstr("rnd_key")));
}

TEST_F(MonitorCommandsTest, NewFindingsAreTriagedByTheConfiguredModel) {
  // The fake must echo the fingerprint for its summary to be matched, so it cuts it out of the
  // request. The prompt is JSON inside a JSON string, so the quotes arrive with backslashes: the
  // 11 letters of fingerprint, two escaped quotes of 2 characters each and a colon make the 16
  // skipped, and the next 32 characters are the value. The words around the array in the answer
  // check that triage can pick the array out of prose.
  testing::FakeProvider provider([](const testing::ProviderRequest& request) {
    const auto fingerprint_at = request.body.find("fingerprint\\\":\\\"");
    const std::string fingerprint = request.body.substr(fingerprint_at + 16, 32);
    return testing::ProviderAnswer::json(
        200,
        R"({"content":[{"type":"text","text":"Here: [{\"fingerprint\":\")" + fingerprint +
            R"(\",\"summary\":\"The pool is exhausted.\"}] done"}],"usage":{"input_tokens":1,"output_tokens":1}})");
  });
  testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", provider.url());
  // The monitor configuration names no triage model, so triage falls back on the changelog
  // provider and model given here. The stream closes at the end of the statement, before the scan
  // reads the file.
  std::ofstream(data_dir.path() / "settings.json")
      << R"({"changelogProvider":"anthropic","changelogModel":"m","apiKeys":{"anthropic":"sk-test"}})";
  // The source prints its line in a later second than the scan's start.
  call_ok("monitor_save_config",
          save_args(source("s1", "command",
                           R"({"program":"/bin/sh","args":["-c","t=$(date +%s); while [ \"$(date +%s)\" = \"$t\" ]; )"
                           R"(do sleep 0.01; done; echo 'ERROR token=abcdef0123456789abcdef0123456789 leaked'"]})")));
  ASSERT_THAT(scan(), ::testing::StartsWith("ok "));
  const json::Value found = findings();
  ASSERT_EQ(found.as_array()->size(), 1u);
  EXPECT_EQ(text_of(found.as_array()->at(0), "status"), "triaged");
  // The summary from the model's answer becomes the diagnosis of the finding.
  EXPECT_EQ(text_of(found.as_array()->at(0), "diagnosis"), "The pool is exhausted.");
  // Triage belongs to the scan: the finding is updated at the scan's time.
  EXPECT_EQ(number_of(found.as_array()->at(0), "updatedAt"), number_of(found.as_array()->at(0), "createdAt"));
  ASSERT_EQ(provider.requests().size(), 1u);
  // The log line contains a long token, and it has to be removed before the text goes to the
  // provider.
  EXPECT_THAT(provider.requests()[0].body, ::testing::Not(HasSubstr("abcdef0123456789abcdef0123456789")));
}

}  // namespace
}  // namespace qz::commands
