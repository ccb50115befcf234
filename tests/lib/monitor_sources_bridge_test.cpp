// A monitor's log sources saved and scanned through the bridge of a running
// core: the settings a source keeps in `configJson` may be given by position,
// and an array that stops early leaves the remaining settings at their
// defaults, for every source type alike; settings that do not read fail the
// source with the reader's text and its place in `configJson`.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace {

struct SourceCase {
  const char* id;
  const char* source_type;
  const char* config_json;
  bool ok;
  std::uint64_t events;    // when ok
  const char* message;     // the start of the failure's text, when not ok
};

// The log holds two error lines; the command prints one.
constexpr SourceCase kCases[] = {
    {"file-empty", "file", "[]", true, 0, ""},
    {"file-globs", "file", R"([["logs/*.log"]])", true, 2, ""},
    {"file-null-limit", "file", R"([["logs/*.log"], null])", true, 2, ""},
    {"file-whole", "file", R"([["logs/*.log"], 65536, 40])", true, 2, ""},
    {"file-too-long", "file", "[[], null, null, 1]", false, 0, "configJson: trailing characters at line 1 column 18"},
    // A setting that does not read is named with its place in the text.
    {"file-twice", "file", R"({"globs":[],"globs":[]})", false, 0,
     "configJson: duplicate field `globs` at line 1 column 19"},
    {"command-null-program", "command", R"({"program":null})", false, 0,
     "configJson: invalid type: null, expected a string at line 1 column 15"},
    // An empty program reads as the default and then fails to start.
    {"command-empty", "command", "[]", false, 0, "exec: "},
    {"command-program", "command", R"(["/bin/sh"])", true, 0, ""},
    {"command-args", "command", R"(["/bin/sh", ["-c", "echo 'ERROR queue stalled'"]])", true, 1, ""},
    // Read as all defaults; it then stops at the missing key, not at its settings.
    {"render-empty", "render", "[]", false, 0, "auth: no API key stored for this source"},
};

std::string json_string(std::string_view text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

std::string save_request(const std::string& project) {
  std::string sources;
  for (const auto& source : kCases) {
    if (!sources.empty()) sources += ",";
    sources += R"({"id":)" + json_string(source.id) + R"(,"projectPath":"","environment":"prod","sourceType":)" +
               json_string(source.source_type) + R"(,"label":)" + json_string(source.id) + R"(,"configJson":)" +
               json_string(source.config_json) +
               R"(,"envUrl":"","enabled":true,"errorPatterns":"[]","createdAt":0,"updatedAt":0})";
  }
  return R"({"req":{"config":{"projectPath":)" + json_string(project) +
         R"(,"enabled":true,"gitRepoUrl":"","reportBranch":"","triageProvider":"","triageModel":"",)"
         R"("investigateAgentId":"claude_code","investigateModel":"","investigateEffort":"","scheduleTime":"03:00",)"
         R"("autoInvestigate":false,"createdAt":0,"updatedAt":0},"sources":[)" +
         sources + "]}}";
}

// Positional settings that stop before the numeric limits used to fail the
// file and command sources with "invalid length", while a Render source took
// its defaults.
TEST(MonitorSourcesBridgeTest, PositionalSettingsThatStopEarlyTakeTheDefaults) {
  AppSandbox sandbox;
  const std::filesystem::path project = sandbox.root() / "project";
  std::filesystem::create_directories(project / "logs");
  write_text_file(project / "logs" / "app.log", "ERROR db timeout after 3000ms\ninfo fine\nFATAL disk full\n");
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());

  auto saved = AppProcess::invoke(*bridge, "monitor_save_config", save_request(project.string()));
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto scanned = AppProcess::invoke(
      *bridge, "monitor_run_scan", R"({"projectPath":)" + json_string(project.string()) + R"(,"trigger":"manual"})",
      30);
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  auto run = json::parse(scanned.body);
  ASSERT_TRUE(run.has_value()) << scanned.body;
  auto report = json::parse(*run->find("report")->as_string());
  ASSERT_TRUE(report.has_value()) << scanned.body;

  std::map<std::string, const json::Value*> by_id;
  for (const json::Value& source : *report->find("sources")->as_array()) {
    by_id[*source.find("sourceId")->as_string()] = &source;
  }
  ASSERT_EQ(by_id.size(), std::size(kCases)) << scanned.body;
  for (const auto& expected : kCases) {
    SCOPED_TRACE(std::string(expected.id) + " " + expected.config_json);
    const json::Value& source = *by_id.at(expected.id);
    const std::string message = *source.find("message")->as_string();
    EXPECT_EQ(*source.find("ok")->as_bool(), expected.ok) << message;
    if (expected.ok) {
      EXPECT_EQ(*source.find("events")->as_u64(), expected.events);
    } else {
      EXPECT_TRUE(message.starts_with(expected.message)) << message;
    }
  }
}

// Each source of a save is an object: its values given by position are
// refused before anything is stored.
TEST(MonitorSourcesBridgeTest, ASourceGivenByPositionIsRefused) {
  AppSandbox sandbox;
  const std::filesystem::path project = sandbox.root() / "project";
  std::filesystem::create_directories(project);
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());

  std::string request = save_request(project.string());
  request = request.substr(0, request.find(R"("sources":[)")) +
            R"("sources":[["s1","","prod","file","App","{}","",false,"",true,"[]",0,0,null]]}})";
  auto saved = AppProcess::invoke(*bridge, "monitor_save_config", request);
  EXPECT_EQ(saved.status, 422) << saved.body;
  EXPECT_EQ(saved.body,
            R"("invalid args `req` for command `monitor_save_config`: invalid type: sequence, expected struct )"
            R"(MonitorSourceInput")");
  auto listed = AppProcess::invoke(*bridge, "monitor_list_configs", "{}");
  EXPECT_EQ(listed.body, "[]");
}

}  // namespace
}  // namespace qz::lib::testing
