// The browser-proof commands through the shell bridge: the retired ones take
// their arguments as before, so a malformed call names the argument, and then
// answer the retirement error; the availability record says so. The stored
// lists and evidence files are read back in their written form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser_proof/browser_proof_service.hpp"
#include "browser_proof/run_registry.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "storage/connection.hpp"
#include "storage/sql_error.hpp"
#include "support/skipped_value_nesting.hpp"
#include "support/text_file.hpp"

namespace qz::lib {
namespace {

using ::testing::StartsWith;

// Sends browser-proof commands through the test bridge and compares status and body with the exact
// JSON expected. Tests on the plain fixture need no stored data, while those on the store fixture
// first seed database rows or write files under a temporary project, then call the command that
// reads them. Order matters in the store tests, because later seeds and files change what the same
// command answers. The retirement text here keeps its JSON quotes, so it serves both as a whole
// error body and as a value inside a larger object.
const std::string kRetired =
    R"("BROWSER_PROOF_RETIRED: Browser Proof editing and execution are unavailable while the feature is being )"
    R"(rebuilt. Existing Browser Proof data remains preserved and read-only.")";

class BrowserProofBridgeTest : public qz::testing::BridgeCallFixture {};

// The command takes a body with a key it has no use for and still answers 200, unlike the retired
// commands, which answer 422.
TEST_F(BrowserProofBridgeTest, AvailabilitySaysRetired) {
  const auto answer = call("get_browser_proof_availability", R"({"anything":1})");
  EXPECT_EQ(answer.status, 200);
  // kRetired goes in without added quotes because it already is a JSON string literal.
  EXPECT_EQ(answer.body, R"({"status":"retired","readOnly":true,"dataPreserved":true,"errorCode":)"
                         R"("BROWSER_PROOF_RETIRED","message":)" +
                             kRetired + "}");
  // Pins the wording's length: 171 characters of text plus the two enclosing JSON quotes.
  EXPECT_EQ(kRetired.size(), 171U + 2U);
}

// Argument checks come before the retirement error, so the same 422 status covers both and only
// the body tells them apart.
TEST_F(BrowserProofBridgeTest, RetiredCommandsCheckTheirArgumentsFirst) {
  // The rows separate absent, null and wrongly typed arguments. `schedules` may be null but not
  // absent, `fileName` may be either yet not the number 3, and `files` may be empty but is refused
  // as a bare string or when one element is a number.
  const struct {
    const char* command;
    const char* body;
    // A filled value is only a prefix of the expected text, so a row can stop before the part of
    // the message that describes the type mismatch.
    std::string answer;  // the retirement text when empty
  } cases[] = {
      {"bp_check_gateway", R"({"x":[1]})", ""},
      {"write_bp_schedules", R"({"projectPath":"/p"})",
       R"(invalid args `schedules` for command `"write_bp_schedules"`: command "write_bp_schedules" missing )"
       R"(required key schedules)"},
      {"write_bp_schedules", R"({"projectPath":"/p","schedules":null})", ""},
      {"write_bp_run", R"({"projectPath":"/x"})", R"(invalid args `run` for command `"write_bp_run"`: )"},
      {"bp_run_playwright_smoke", "{}", R"(invalid args `projectPath` for command `"bp_run_playwright_smoke"`)"},
      {"bp_read_env_file_keys", R"({"projectPath":"/p"})", ""},
      {"bp_read_env_file_keys", R"({"projectPath":"/p","fileName":null})", ""},
      {"bp_read_env_file_keys", R"({"projectPath":"/p","fileName":3})", R"(invalid args `fileName`)"},
      {"bp_compute_source_mtimes", R"({"projectPath":"/p","files":"a"})", R"(invalid args `files`)"},
      {"bp_compute_source_mtimes", R"({"projectPath":"/p","files":["a",1]})", R"(invalid args `files`)"},
      {"bp_compute_source_mtimes", R"({"projectPath":"/p","files":[]})", ""},
      {"bp_bulk_dismiss_findings", R"({"projectPath":"/p","findingIds":["f"],"reason":"r"})", ""},
  };
  // The trace names command and body, since several rows share a command and would otherwise look
  // alike in a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    const auto answer = call(c.command, c.body);
    EXPECT_EQ(answer.status, 422);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.body, kRetired);
    } else {
      // The error body is a JSON string in which the quotes around the command name are escaped.
      // Parsing it first lets the table hold the plain text, and the ASSERT stops before a null
      // string pointer is dereferenced.
      const auto text = json::parse(answer.body);
      ASSERT_TRUE(text.has_value() && text->as_string() != nullptr) << answer.body;
      EXPECT_THAT(*text->as_string(), StartsWith(c.answer));
    }
  }
}

class BrowserProofStoreBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  // The base set-up runs first because state_->database is dereferenced here. The service shares
  // that database, so rows written by seed are the ones the list commands return.
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(std::make_shared<browser_proof::BrowserProofService>(*state_->database));
  }
  // Runs a batch of SQL statements on the fixture's database. The ASSERT leaves only this helper
  // when the batch fails: the failure is recorded, but the calling test goes on.
  void seed(const std::string& sql) {
    auto seeded = state_->database->with_connection(
        [&](storage::Connection& c) { return storage::with_context(c.execute_batch(sql), "seed: "); });
    ASSERT_TRUE(seeded.has_value());
  }
  // Builds the argument object. The project path goes through the JSON writer, so a backslash or
  // quote in it is escaped, while `more` is pasted in raw and must start with a comma: "/p" with
  // `,"runId":"r1"` gives {"projectPath":"/p","runId":"r1"}.
  std::string project_body(const std::string& project, const std::string& more = "") {
    return R"({"projectPath":)" + json::to_string(json::Value(project)) + more + "}";
  }
};

TEST_F(BrowserProofStoreBridgeTest, ListsWriteEveryKeyInOrder) {
  // The two runs differ in their summaries: r1 holds an object followed by stray text, which is
  // not valid JSON, and r0 holds a valid array. r0 also leaves its dates and commit NULL.
  seed(R"sql(
    INSERT INTO browser_proof_runs (id, project_path, environment, run_type, status, started_at, finished_at,
      commit_hash, summary_json, updated_at) VALUES
      ('r1', '/p', 'dev', 'full', 'passed', '2024-02-01', '2024-02-02', 'abc', '{"passed":3} x', 1),
      ('r0', '/p', 'dev', 'smoke', 'queued', NULL, NULL, NULL, '[1]', 1);
    INSERT INTO browser_proof_findings (id, project_path, journey_id, environment, severity, status, first_detected,
      last_seen, commit_hash, session_id, summary_json, updated_at) VALUES
      ('f1', '/p', 'j', 'dev', 'info', 'open', 't0', 't1', NULL, 's1', '{"a":1}', 1);
  )sql");
  auto runs = call("list_bp_runs", project_body("/p"));
  EXPECT_EQ(runs.status, 200);
  // Whole bodies are compared, so key order counts and NULL columns must appear as null instead of
  // being left out. The unparsable summary of r1 becomes null without failing the list, while that
  // of r0 is embedded as JSON, not as a quoted string.
  EXPECT_EQ(runs.body,
            R"([{"id":"r1","environment":"dev","runType":"full","status":"passed","startedAt":"2024-02-01",)"
            R"("finishedAt":"2024-02-02","commitHash":"abc","summary":null},{"id":"r0","environment":"dev",)"
            R"("runType":"smoke","status":"queued","startedAt":null,"finishedAt":null,"commitHash":null,)"
            R"("summary":[1]}])");
  auto findings = call("list_bp_findings", project_body("/p"));
  EXPECT_EQ(findings.status, 200);
  EXPECT_EQ(findings.body,
            R"([{"id":"f1","journeyId":"j","environment":"dev","severity":"info","status":"open",)"
            R"("firstDetected":"t0","lastSeen":"t1","commitHash":null,"sessionId":"s1","summary":{"a":1}}])");
  // The C++ literal is the path /p followed by one backslash. It matches none of the rows stored
  // for /p, and an unknown project gives an empty list, not an error.
  EXPECT_EQ(call("list_bp_findings", project_body("/p\\")).body, "[]");
  // Here the command name stands without the double quotes that the retired commands put around
  // it, so the two message forms are not interchangeable.
  EXPECT_EQ(call("list_bp_runs", "{}").body,
            R"("invalid args `projectPath` for command `list_bp_runs`: command list_bp_runs missing required key )"
            R"(projectPath")");

  // X'41' is a blob literal, and SQLite keeps a blob as a blob even in a text column, so the
  // environment of this row cannot be read as text.
  seed(R"sql(INSERT INTO browser_proof_runs (id, project_path, environment, run_type, status, summary_json,
      updated_at) VALUES ('bad', '/p', X'41', 'full', 'passed', '{}', 1);)sql");
  // One unreadable row fails the whole list, although r1 and r0 are still there and were listed
  // before.
  auto failed = call("list_bp_runs", project_body("/p"));
  EXPECT_EQ(failed.status, 422);
  EXPECT_THAT(failed.body, StartsWith(R"("Failed to list Browser Proof runs: Database error: Row iterate failed: )"));
}

TEST_F(BrowserProofStoreBridgeTest, EvidenceFilesAndInstallLogs) {
  // Evidence lies in a folder per run id, while install logs lie under runtime and belong to no
  // run.
  const std::filesystem::path store = root_.path() / "project" / ".quillarbor" / "browser-proof";
  const std::string project = (root_.path() / "project").string();
  // The three bytes are not a real PNG, so the image/png in the expected answer cannot come from
  // inspecting the content. In base64 "abc" is YWJj.
  qz::testing::write_text_file(store / "evidence" / "r1" / "screenshots" / "home.png", "abc");
  qz::testing::write_text_file(store / "evidence" / "r1" / "report.json", "{}");
  qz::testing::write_text_file(store / "evidence" / "r1" / "console.txt", "hello");
  qz::testing::write_text_file(store / "runtime" / "install-logs" / "setup.log", "installed");
  // An image's relPath is resolved below the run's screenshots folder, an artifact's below the run
  // folder itself. The path that climbs out and the log id ending in .txt are refused with their
  // own messages, not reported as absent files.
  const struct {
    const char* command;
    std::string more;
    int status;
    std::string body;
  } cases[] = {
      {"bp_read_evidence_image", R"(,"runId":"r1","relPath":"home.png")", 200, R"("data:image/png;base64,YWJj")"},
      {"bp_read_evidence_image", R"(,"runId":"r1","relPath":"../x.png")", 422,
       R"("Refusing to read '../x.png': path escapes the evidence directory")"},
      {"bp_read_evidence_image", R"(,"runId":"r1")", 422,
       R"("invalid args `relPath` for command `bp_read_evidence_image`: command bp_read_evidence_image missing )"
       R"(required key relPath")"},
      {"read_bp_evidence_artifact", R"(,"runId":"r1","relPath":"console.txt")", 200, R"("hello")"},
      {"bp_find_latest_report_run_id", "", 200, R"("r1")"},
      {"bp_read_playwright_install_log", R"(,"logId":"setup.log")", 200, R"("installed")"},
      {"bp_read_playwright_install_log", R"(,"logId":"setup.txt")", 422, R"("Invalid Playwright install log id.")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.more);
    const auto answer = call(c.command, project_body(project, c.more));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // A project without evidence answers null, not an error.
  EXPECT_EQ(call("bp_find_latest_report_run_id", project_body("/nowhere")).body, "null");
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// Follows one run through its stages: a stored record alone, then a record with journey evidence
// but no report.json.
TEST_F(BrowserProofStoreBridgeTest, StoredRunsAndFindingsAreReadBack) {
  const std::filesystem::path store = root_.path() / "project" / ".quillarbor" / "browser-proof";
  const std::string project = (root_.path() / "project").string();
  // Written compactly and in the order the writer uses, so the answer can be compared with the
  // stored text character for character.
  const std::string run =
      R"({"id":"r1","runType":"smoke","environmentId":"dev","status":"passed","personaSet":[],"journeyFilter":[],)"
      R"("stepTimeline":[],"consoleErrorCount":0,"failedNetworkCount":0,"passedCount":1,"failedCount":0,)"
      R"("blockedCount":0,"journeyResults":[],"newFindingIds":[],"updatedFindingIds":[],"resolvedFindingIds":[]})";
  qz::testing::write_text_file(store / "runs" / "r1.json", run);
  // The path is pasted in without escaping, so it must hold no quote or backslash; project_body is
  // the form that escapes.
  const std::string body = R"({"projectPath":")" + project + R"(","runId":"r1"})";
  EXPECT_EQ(call("read_bp_run", body).body, run);
  // This call has to come before the journey file is written, because a run with no evidence
  // answers null and the next write changes that.
  EXPECT_EQ(call("read_bp_evidence_report", body).body, "null");
  qz::testing::write_text_file(store / "evidence" / "r1" / "journeys" / "a.json", R"([{"journeyId":"j1","status":"failed"}])");
  // With journey evidence but no report.json a report is put together. Its environment and run
  // type match the stored run, and the gateway status is unknown. The prefix ends before the value
  // of checkedAt, which is not compared.
  const auto partial = call("read_bp_evidence_report", body);
  EXPECT_THAT(partial.body, StartsWith(R"({"runId":"r1","schemaVersion":1,"environment":"dev","runType":"smoke",)"
                                       R"("gatewayStatus":{"status":"unknown","checkedAt":")"));
  // The outcome follows the evidence: journey j1 failed, so the report says failed although the
  // stored run says passed.
  EXPECT_THAT(partial.body, ::testing::HasSubstr(R"("overallStatus":"failed","summaryMarkdown":"journeys/")"));
  // Unlike an absent report, an absent finding is an error and carries the system's message for a
  // missing file.
  const auto missing = call("read_bp_finding", R"({"projectPath":")" + project + R"(","id":"f9"})");
  EXPECT_EQ(missing.status, 422);
  // The raw string needs the delimiter x because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(missing.body, R"x("Failed to read finding f9: No such file or directory (os error 2)")x");
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

// The registry starts empty, so r1 is unknown to it. Cancelling an unknown run is a successful
// call that answers false, and the command does not give the retirement error.
TEST_F(BrowserProofBridgeTest, ACancelFindsNoRegisteredRun) {
  app_.state().manage(std::make_shared<browser_proof::BrowserProofRunRegistry>());
  const auto answer = call("bp_cancel_playwright_proof", R"({"runId":"r1"})");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "false");
}

}  // namespace
}  // namespace qz::lib

namespace qz::lib {
namespace {

using qz::testing::nested_arrays;

// A stored document is refused once it nests 128 levels, also where the depth
// lies under a key no record names: at the top of a contract, inside a
// step's locator, in a run and in an evidence report, each reported at the
// bracket that opens the 128th level.
TEST_F(BrowserProofStoreBridgeTest, AValueNestedPastTheLimitUnderAnUnknownKeyIsRefused) {
  const std::filesystem::path store = root_.path() / "project" / ".quillarbor" / "browser-proof";
  const std::string project = (root_.path() / "project").string();
  // Left without its closing brace so that a row can add a key. It is 215 characters long and
  // `,"x":` adds 5; the root object is level 1, so the 127th bracket opens level 128 at column 215
  // + 5 + 127 = 347.
  const std::string contract =
      R"({"schemaVersion":1,"id":"deep","itemId":"item","title":"t","productArea":"a","route":"/","persona":"p",)"
      R"("userGoal":"g","preconditions":"","testData":"","expectedOutcome":"o","steps":[],"signature":"",)"
      R"("compiledAt":"c")";
  // Stops right after the unknown key, with root, steps array, step and locator open. Those are
  // four levels in 265 characters, so the 124th bracket is the one refused, at column 389.
  const std::string located =
      R"({"schemaVersion":1,"id":"deep","itemId":"item","title":"t","productArea":"a","route":"/","persona":"p",)"
      R"("userGoal":"g","preconditions":"","testData":"","expectedOutcome":"o","compiledAt":"c",)"
      R"("steps":[{"index":1,"action":"a","locator":{"kind":"css","value":"#go","x":)";
  // Also left open: 301 characters, 5 for the key and 127 brackets give column 433.
  const std::string run =
      R"({"id":"r1","runType":"smoke","environmentId":"dev","status":"passed","personaSet":[],"journeyFilter":[],)"
      R"("stepTimeline":[],"consoleErrorCount":0,"failedNetworkCount":0,"passedCount":1,"failedCount":0,)"
      R"("blockedCount":0,"journeyResults":[],"newFindingIds":[],"updatedFindingIds":[],"resolvedFindingIds":[])";
  // Two objects are open after 108 characters, so bracket 126 reaches the limit, at column 234.
  const std::string report = R"({"runId":"r1","schemaVersion":1,"environment":"dev","gatewayStatus":{"status":)"
                             R"("healthy","checkedAt":"t","x":)";
  // 126 arrays inside the root make 127 levels and pass, and the answer drops the unknown key.
  // With 127, 128 or 200 arrays the column stays the same, since parsing stops at the first
  // bracket too deep. The evidence report names the error twice because its second, compatibility
  // parse meets the same limit.
  const struct {
    const char* command;
    const char* more;
    const char* file;
    std::string text;
    std::string answer;  // 422 unless it is the stored record written back
  } cases[] = {
      {"bp_read_journey_contract", R"(,"contractId":"deep")", "contracts/deep.contract.json",
       contract + R"(,"x":)" + nested_arrays(126) + "}", contract + "}"},
      {"bp_read_journey_contract", R"(,"contractId":"deep")", "contracts/deep.contract.json",
       contract + R"(,"x":)" + nested_arrays(127) + "}",
       R"("Failed to parse journey contract 'deep': recursion limit exceeded at line 1 column 347")"},
      {"bp_read_journey_contract", R"(,"contractId":"deep")", "contracts/deep.contract.json",
       contract + R"(,"x":)" + nested_arrays(128) + "}",
       R"("Failed to parse journey contract 'deep': recursion limit exceeded at line 1 column 347")"},
      {"bp_read_journey_contract", R"(,"contractId":"deep")", "contracts/deep.contract.json",
       contract + R"(,"x":)" + nested_arrays(200) + "}",
       R"("Failed to parse journey contract 'deep': recursion limit exceeded at line 1 column 347")"},
      {"bp_read_journey_contract", R"(,"contractId":"deep")", "contracts/deep.contract.json",
       located + nested_arrays(200) + "}}]}",
       R"("Failed to parse journey contract 'deep': recursion limit exceeded at line 1 column 389")"},
      {"read_bp_run", R"(,"runId":"r1")", "runs/r1.json", run + R"(,"x":)" + nested_arrays(200) + "}",
       R"("Failed to parse run r1: recursion limit exceeded at line 1 column 433")"},
      {"read_bp_evidence_report", R"(,"runId":"r1")", "evidence/r1/report.json",
       report + nested_arrays(200) + R"(},"overallStatus":"passed","summaryMarkdown":"s","journeys":[]})",
       R"("Failed to parse evidence report: recursion limit exceeded at line 1 column 234; compatibility parse )"
       R"(also failed: recursion limit exceeded at line 1 column 234")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.text.substr(0, 40));
    // The contract rows reuse one file name, so the file must be rewritten before the call or a
    // row would read its predecessor's text.
    qz::testing::write_text_file(store / c.file, c.text);
    const auto answer = call(c.command, project_body(project, c.more));
    // A record is a JSON object and an error is a JSON string, so the first character of the
    // expected body decides the status.
    EXPECT_EQ(answer.status, c.answer.starts_with('{') ? 200 : 422);
    EXPECT_EQ(answer.body, c.answer);
  }
}

}  // namespace
}  // namespace qz::lib
