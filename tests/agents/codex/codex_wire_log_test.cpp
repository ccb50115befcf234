/*
 * Checks how one wire line becomes a JSON record and how the log holding these records is named,
 * opened, pruned and switched on. Most record tests go through record_of, which builds a record
 * and parses it back, so they judge the line after JSON escaping is undone. The file and switch
 * tests use temporary folders and inspect the real files and settings there.
 */
#include "agents/codex/codex_wire_log.hpp"

#include <sys/stat.h>

#include <fstream>

#include "core/json/parse.hpp"
#include "platform/fs/read_file.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::codex {
namespace {

using qz::testing::ScopedTempDir;

// A record that does not parse fails the test without stopping it, and the caller then goes on
// with a default Value.
json::Value record_of(std::string_view line) {
  auto parsed = json::parse(codex_wire_record(7, "recv", line));
  EXPECT_TRUE(parsed.has_value());
  return parsed.has_value() ? *parsed : json::Value();
}

// The 256 KiB edge: whole at the limit, head + marker + tail one byte above,
// never a broken character at the cut.
TEST(CodexWireLogTest, TruncationEdges) {
  const auto whole = record_of(std::string(kWireRecordLimit, 'a'));
  EXPECT_EQ(whole.find("line")->as_string()->size(), kWireRecordLimit);
  EXPECT_EQ(whole.find("truncated"), nullptr);

  // At one byte over, the kept text and the marker together must still fit the limit;
  // original_bytes keeps the full size.
  const auto cut = record_of(std::string(kWireRecordLimit + 1, 'a'));
  EXPECT_LE(cut.find("line")->as_string()->size(), kWireRecordLimit);
  EXPECT_EQ(cut.find("truncated")->as_bool(), true);
  EXPECT_EQ(cut.find("original_bytes")->as_u64(), kWireRecordLimit + 1);
  EXPECT_NE(cut.find("line")->as_string()->find(kWireRecordMarker), std::string::npos);

  // "é" (two bytes) straddles byte 131041 of the head.
  std::string accented = std::string(kWireRecordKeep - 1, 'a') + "\xC3\xA9" + std::string(kWireRecordLimit, 'b');
  // The first byte of the two-byte character sits at index kWireRecordKeep - 1 and the second
  // falls past the head, so the head must stop one byte early and the marker starts there.
  const auto head_cut = record_of(accented);
  const auto& line = *head_cut.find("line")->as_string();
  EXPECT_EQ(line.find(kWireRecordMarker), kWireRecordKeep - 1);

  // Trailing line feeds go, a carriage return stays.
  EXPECT_EQ(*record_of("x\r\n").find("line")->as_string(), "x\r");
  EXPECT_EQ(*record_of("y\n\n").find("line")->as_string(), "y");
  EXPECT_EQ(codex_wire_record(7, "send", "z"), R"({"ts_ms":7,"dir":"send","line":"z"})");
}

// Secrets never reach the file: login params, answers, token/key members and
// bridge capabilities.
TEST(CodexWireLogTest, RedactsSecrets) {
  const auto login = record_of(R"({"id":3,"method":"account/login/start","params":{"type":"apiKey","apiKey":"sk-1"}})");
  EXPECT_EQ(*login.find("line")->as_string(), R"({"id":3,"method":"account/login/start","params":"[redacted]"})");
  // Names are not matched by a plain search for token or key: the number under tokens and the text
  // under keyPath pass through, while answers is replaced whole, object and all.
  const auto tokens = record_of(R"({"id":4,"result":{"accessToken":"a","id_token":"b","answers":{"q":"pw"},"tokens":12,"keyPath":"model"}})");
  EXPECT_EQ(*tokens.find("line")->as_string(),
            R"({"id":4,"result":{"accessToken":"[redacted]","id_token":"[redacted]","answers":"[redacted]","tokens":12,"keyPath":"model"}})");
  const auto thread = record_of(R"({"id":5,"method":"thread/start","params":{"config":{"mcp_servers.q.url":"http://127.0.0.1:9/pc-mcp/cap-1"}}})");
  EXPECT_EQ(*thread.find("line")->as_string(),
            R"({"id":5,"method":"thread/start","params":{"config":{"mcp_servers.q.url":"http://127.0.0.1:9/pc-mcp/<redacted>"}}})");
}

// The space, slash, colon and two-byte é give four underscores, not five: replacement goes by
// character, not by byte.
TEST(CodexWireLogTest, FileNameReplacesEachOtherCharacter) {
  EXPECT_EQ(codex_wire_log_file_name("ab-9 /:\xC3\xA9z", 42), "codex-wire-ab-9____z-42.jsonl");
}

// Twelve older logs and two text files: the two oldest logs go, the new file
// is private in a private folder.
TEST(CodexWireLogTest, OpenPrunesAndIsPrivate) {
  ScopedTempDir dir;
  const auto folder = dir.path() / "codex-wire-logs";
  std::filesystem::create_directories(folder);
  const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 12; ++i) {
    const auto path = folder / ("old-" + std::to_string(i) + ".jsonl");
    std::ofstream(path) << "{}\n";
    // Times are set by hand because files written this quickly may share a timestamp, which would
    // leave the two oldest undecided. Here old-0 is the oldest and old-11 the newest.
    std::filesystem::last_write_time(path, base + std::chrono::minutes(i));
  }
  for (int i = 0; i < 2; ++i) std::ofstream(folder / ("note-" + std::to_string(i) + ".txt")) << "x";

  auto wire = open_codex_wire_log("s", 5, dir.path());
  ASSERT_NE(wire, nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "old-0.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(folder / "old-1.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(folder / "old-2.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(folder / "note-1.txt"));
  int logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) logs += entry.path().extension() == ".jsonl";
  EXPECT_EQ(logs, 11);
  struct stat info {};
  ASSERT_EQ(::stat(wire->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // The test itself made the first folder, so its mode proves nothing; in an empty directory
  // open_codex_wire_log has to create the folder.
  ScopedTempDir fresh;
  auto created = open_codex_wire_log("s", 6, fresh.path());
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(::stat((fresh.path() / "codex-wire-logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  created->record_line("stderr", "boom\n");
  // The log is still open here, so a record must be readable in the file once record_line returns.
  EXPECT_EQ(fs::read_file(created->path()).value().find(R"("dir":"stderr","line":"boom"})") != std::string::npos, true);
}

// The variable switches the log on only when it is exactly "1"; anything
// else leaves the decision to the setting.
TEST(CodexWireLogTest, SwitchFromVariableThenSetting) {
  ScopedTempDir data;
  qz::testing::ScopedEnv data_dir("QUILLARBOR_APP_DATA_DIR", data.path().string());
  std::ofstream(data.path() / "settings.json") << R"({"codexDebugLoggingEnabled": false})";
  struct Case {
    std::optional<std::string> variable;
    bool enabled;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"0", false}, {"1 ", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    qz::testing::ScopedEnv variable("QZ_CODEX_WIRE_LOG", c.variable);
    EXPECT_EQ(codex_wire_log_enabled(), c.enabled);
  }
  // The file changes within one process, so an answer remembered from the loop would fail here.
  // The variable at 0 does not overrule the setting.
  std::ofstream(data.path() / "settings.json") << R"({"codexDebugLoggingEnabled": true})";
  qz::testing::ScopedEnv variable("QZ_CODEX_WIRE_LOG", "0");
  EXPECT_TRUE(codex_wire_log_enabled());
}

}  // namespace
}  // namespace qz::agents::codex
