/*
 * Exercises the loop, self-drive, observation and metrics commands through a command table backed
 * by a session database and a temp data folder. Each test sends JSON arguments and compares the
 * flattened answer, then checks the effect through a second command, the database or the file
 * system. The temp folder also holds settings.json, which switches metric recording on or off, and
 * the key file that recording creates. Small builders produce a run's columns and its embedded
 * document separately, so a test can make the two agree or differ.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include <fmt/format.h>

#include "commands/lifecycle/command_driver.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"
#include "terminal/loops/loops_service.hpp"
#include "terminal/loops/store/loop_events.hpp"

namespace qz::subsystems {
// Declared by hand here, so the name and parameters must match the definition or the test will not
// link.
ipc::Subsystem loops_subsystem();
}

namespace qz::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns text into a quoted, escaped JSON string. It is used to nest a document inside the
// arguments: {"a":1} becomes "{\"a\":1}".
std::string json_text(std::string_view text) { return json::to_string(json::Value(text)); }

// The data folder is given twice, in the managed paths and in an environment variable, and both
// lead to the same temp folder. dir is declared before data_dir because the variable takes its
// value from it.
class LoopsCommandsTest : public ::testing::Test {
 protected:
  LoopsCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::loops_subsystem());
    app.state().manage(loops);
    paths->data = dir.path();
    app.state().manage(paths);
  }

  // Rewrites the whole settings file, so the latest call decides. Tests that never call it run
  // without a settings file.
  void metrics(bool enabled) {
    testing::write_text_file(dir.path() / "settings.json",
                             std::string(R"({"loopMetricsEnabled": )") + (enabled ? "true" : "false") + "}");
  }

  // "ok <json>" or "err <json>"; a synchronous row answers from the blocking pool.
  std::string call(std::string_view name, const std::string& args = "{}") {
    // Asynchronous rows go through the shared driver. Synchronous ones are run here with a longer
    // wait of 30 seconds, and a timeout comes back as the text "no answer", which then fails the
    // caller's comparison.
    const ipc::CommandDescriptor* row = table.find(name);
    if (row == nullptr) return "no row";
    if (row->mode == ipc::CommandMode::kAsynchronous) {
      auto outcome = command_testing::run_command(table, app, name, args);
      return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
    }
    // Shared with the reply callback, so an answer that arrives after the wait has ended still
    // finds a live promise.
    auto answered = std::make_shared<std::promise<ipc::CommandOutcome>>();
    auto outcome = answered->get_future();
    row->run_sync(ipc::IpcCall{ipc::IpcMessage{std::string(name), json::parse(args).value(), {"main", app}},
                               ipc::IpcReply([answered](ipc::CommandOutcome o) { answered->set_value(std::move(o)); }),
                               std::nullopt});
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
    auto got = outcome.get();
    return got.has_value() ? "ok " + json::to_string(*got) : "err " + json::to_string(got.error());
  }

  // A save of a run whose document agrees with its columns, with `extra`
  // members appended to the document.
  static std::string snapshot(std::string_view id, std::string_view session, std::string_view status,
                              std::int64_t created, std::int64_t updated, std::string_view extra = "") {
    // The project path is always /p. Values are inserted without escaping, so callers pass plain
    // text, and a non-empty extra has to begin with a comma.
    return R"({"schemaVersion":1,"id":")" + std::string(id) + R"(","projectPath":"/p","sessionId":")" +
           std::string(session) + R"(","status":")" + std::string(status) + R"(","createdAt":)" +
           std::to_string(created) + R"(,"updatedAt":)" + std::to_string(updated) + std::string(extra) + "}";
  }
  static std::string save_args(std::string_view id, std::string_view session, std::string_view status,
                               std::int64_t created, std::int64_t updated, const std::string& data,
                               std::string_view project = "/p") {
    // The columns are set independently of the document in data, which is what lets a test send a
    // run whose two halves disagree.
    return R"({"id":")" + std::string(id) + R"(","projectPath":")" + std::string(project) + R"(","sessionId":")" +
           std::string(session) + R"(","status":")" + std::string(status) + R"(","dataJson":)" + json_text(data) +
           R"(,"createdAt":)" + std::to_string(created) + R"(,"updatedAt":)" + std::to_string(updated) + "}";
  }
  // The matching case: columns and document are built from the same values, so only the store's
  // own rules can refuse the save.
  std::string save(std::string_view id, std::string_view session, std::string_view status, std::int64_t created,
                   std::int64_t updated) {
    return call("save_loop_run_state",
                save_args(id, session, status, created, updated, snapshot(id, session, status, created, updated)));
  }

  std::vector<terminal::LoopEventRow> events() {
    // Reads the rows straight from the database, so fields such as the hash and the week can be
    // checked without the listing command.
    auto rows = terminal::list_loop_event_rows(*db.database());
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<terminal::LoopEventRow>{});
  }

  testing::ScopedTempDir dir;
  testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
  testing::SessionDatabase db;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<terminal::LoopsService> loops = std::make_shared<terminal::LoopsService>(*db.database());
  std::shared_ptr<platform::AppPaths> paths = std::make_shared<platform::AppPaths>();
};

// Each check of a save, in its order; nothing is written by a refused save.
TEST_F(LoopsCommandsTest, LoopRunSaveRefusesInconsistentRuns) {
  struct Case {
    std::string args;
    // Only the beginning of the expected answer, because the JSON parser's own message follows the
    // prefix in one of the cases.
    std::string answer;
  };
  const auto doc = [](std::string_view text) { return std::string(text); };
  // Several rows fix the order of checks as well as their texts. The row saving running at 6 over
  // a document with paused at 5 differs in two fields, yet status is named, so it is compared
  // before createdAt. A document holding only its schemaVersion fails on id first. Numbers must be
  // written as integers: 1.0 and 1e0 are refused although they equal 1. Status names are
  // case-sensitive.
  const Case cases[] = {
      {save_args(" ", "s", "running", 1, 1, snapshot(" ", "s", "running", 1, 1)),
       R"(err "Loop id, project path, and session id are required")"},
      {save_args("a", "s", "Running", 1, 1, snapshot("a", "s", "Running", 1, 1)),
       R"(err "Unsupported loop status: Running")"},
      {save_args("a", "s", "running", 5, 4, snapshot("a", "s", "running", 5, 4)),
       R"(err "Loop timestamps are invalid")"},
      {save_args("a", "s", "running", 1, 1, "{nope"), R"(err "Invalid loop snapshot JSON: )"},
      {save_args("a", "s", "running", 1, 1, "[1]"), R"(err "Loop snapshot must be a JSON object")"},
      {save_args("a", "s", "running", 1, 1, doc(R"({"schemaVersion":2})")),
       R"(err "Unsupported loop snapshot schemaVersion")"},
      {save_args("a", "s", "running", 1, 1, doc(R"({"schemaVersion":1.0})")),
       R"(err "Unsupported loop snapshot schemaVersion")"},
      {save_args("a", "s", "running", 1, 1, doc(R"({"schemaVersion":1e0})")),
       R"(err "Unsupported loop snapshot schemaVersion")"},
      {save_args("a", "s", "running", 1, 1, doc(R"({"schemaVersion":"1"})")),
       R"(err "Unsupported loop snapshot schemaVersion")"},
      {save_args("a", "s", "running", -1, 1, snapshot("a", "s", "running", -1, 1)),
       R"(err "Loop timestamps are invalid")"},
      {save_args("a", "s", "running", 1, 1, "null"), R"(err "Loop snapshot must be a JSON object")"},
      {save_args("a", "s", "running", 6, 6, snapshot("a", "s", "paused", 5, 6)),
       R"(err "Loop snapshot field `status` does not match its indexed value")"},
      {save_args("a", "s", "running", 1, 1,
                 R"({"schemaVersion":1,"id":"a","projectPath":"/p","sessionId":"s","status":"running",)"
                 R"("createdAt":1,"updatedAt":1e0})"),
       R"(err "Loop snapshot field `updatedAt` does not match its indexed value")"},
      {save_args("a", "s", "running", 1, 1, doc(R"({"schemaVersion":1})")),
       R"(err "Loop snapshot field `id` does not match its indexed value")"},
      {save_args("a", "s", "running", 1, 1, snapshot("a", "t", "running", 1, 1)),
       R"(err "Loop snapshot field `sessionId` does not match its indexed value")"},
      {save_args("a", "s", "running", 1, 1,
                 R"({"schemaVersion":1,"id":"a","projectPath":"/p","sessionId":"s","status":"running",)"
                 R"("createdAt":1.0,"updatedAt":1})"),
       R"(err "Loop snapshot field `createdAt` does not match its indexed value")"},
  };
  for (const auto& c : cases) EXPECT_THAT(call("save_loop_run_state", c.args), StartsWith(c.answer)) << c.args;
  // A fractional timestamp fails while the arguments are read, before any of the checks in the
  // table above.
  EXPECT_THAT(call("save_loop_run_state", R"({"id":"a","projectPath":"/p","sessionId":"s","status":"running",)"
                                          R"("dataJson":"{}","createdAt":1.5,"updatedAt":2})"),
              HasSubstr("invalid args `createdAt`"));
  // The empty list proves that none of the refused saves left a row behind.
  EXPECT_EQ(call("list_loop_run_states"), "ok []");
  // Zero is the lowest timestamp accepted; the table above shows -1 being refused.
  EXPECT_EQ(save("zero", "s", "waiting_quota", 0, 0), "ok null");
  // Ids are trimmed only to test for emptiness: stored, and compared, as sent.
  EXPECT_EQ(save(" spaced ", "t", "running", 0, 0), "ok null");
  EXPECT_THAT(call("load_loop_run_state", R"({"id":" spaced "})"), HasSubstr(R"("id":" spaced ")"));
  EXPECT_EQ(call("load_loop_run_state", R"({"id":"spaced"})"), "ok null");
}

// The document limit is inclusive and is checked before the document is read.
TEST_F(LoopsCommandsTest, LoopRunDocumentLimitIsSixteenMebibytes) {
  const std::string base = snapshot("a", "s", "running", 1, 1, R"(,"pad":"")");
  std::string at_limit = base;
  // Two characters from the end lies just before the closing quote of the pad value, so the filler
  // lands inside the string and the document stays valid JSON. Its length is the limit minus the
  // base, which makes the total exactly 16777216 bytes.
  at_limit.insert(at_limit.size() - 2, std::string(16 * 1024 * 1024 - base.size(), 'x'));
  ASSERT_EQ(at_limit.size(), 16u * 1024u * 1024u);
  EXPECT_EQ(call("save_loop_run_state", save_args("a", "s", "running", 1, 1, at_limit)), "ok null");
  // 16777216 spaces plus two brackets make 16777218 bytes. The text is also an array, which would
  // be refused for not being an object if it were parsed first, so the size message proves the
  // order.
  std::string over = "[" + std::string(16 * 1024 * 1024, ' ') + "]";
  EXPECT_EQ(call("save_loop_run_state", save_args("b", "t", "running", 1, 1, over)),
            R"(err "Loop snapshot exceeds the 16 MiB persistence limit")");
}

TEST_F(LoopsCommandsTest, LoopRunsRoundTripWithOneActiveLoopPerSession) {
  // A paused run still counts as active: it holds the session's single place until it is completed
  // below.
  EXPECT_EQ(save("a", "s", "paused", 10, 10), "ok null");
  // The expected text is parsed and written again so that it has the writer's formatting. The
  // document itself comes back as a string, exactly as it was sent.
  EXPECT_EQ(call("load_loop_run_state", R"({"id":"a"})"),
            "ok " + json::to_string(json::parse(R"({"id":"a","projectPath":"/p","sessionId":"s","status":"paused",)"
                                                R"("dataJson":)" +
                                                json_text(snapshot("a", "s", "paused", 10, 10)) +
                                                R"(,"createdAt":10,"updatedAt":10})")
                                        .value()));
  // A second active loop on the session is refused by the unique index.
  EXPECT_THAT(save("b", "s", "running", 11, 11),
              StartsWith(R"(err "Failed to save Loop run: Database error: Upsert loop_run failed: UNIQUE)"));
  // Completing the first run frees the session, so the save of b that was refused a moment ago now
  // succeeds. The creation time stays at 10, as an update requires.
  EXPECT_EQ(save("a", "s", "completed", 10, 12), "ok null");
  EXPECT_EQ(save("b", "s", "running", 11, 13), "ok null");
  // The creation time never changes.
  EXPECT_EQ(save("a", "s", "failed", 9, 14),
            R"(err "Failed to save Loop run: Database error: Update loop_run failed: created_at is immutable")");
  // The column says /q while the document built by the helper says /p.
  EXPECT_EQ(call("save_loop_run_state", save_args("c", "u", "queued", 1, 1, snapshot("c", "u", "queued", 1, 1), "/q")),
            R"(err "Loop snapshot field `projectPath` does not match its indexed value")");

  // Drops the leading "ok " and reduces each run to id:status, keeping the order of the list so
  // that it can be compared too.
  auto ids = [&](const std::string& args) {
    auto listed = json::parse(call("list_loop_run_states", args).substr(3)).value();
    std::vector<std::string> out;
    for (const auto& run : *listed.as_array())
      out.push_back(*run.find("id")->as_string() + ":" + *run.find("status")->as_string());
    return out;
  };
  // Run b, updated at 13, comes before a, updated at 12. Leaving the filter out and sending null
  // both list every project.
  EXPECT_EQ(ids("{}"), (std::vector<std::string>{"b:running", "a:completed"}));
  EXPECT_EQ(ids(R"({"projectPath":null})"), (std::vector<std::string>{"b:running", "a:completed"}));
  EXPECT_EQ(ids(R"({"projectPath":"/other"})"), std::vector<std::string>{});
  // A blank filter is an error and does not fall back to listing everything.
  EXPECT_EQ(call("list_loop_run_states", R"({"projectPath":" "})"),
            R"(err "Project path cannot be empty when filtering loop runs")");
  EXPECT_EQ(call("load_loop_run_state", R"({"id":" "})"), R"(err "Loop id is required")");
  // An unknown id is not an error: loading gives null, and deleting succeeds without effect.
  EXPECT_EQ(call("load_loop_run_state", R"({"id":"none"})"), "ok null");
  EXPECT_EQ(call("delete_loop_run_state", R"({"id":"none"})"), "ok null");
  EXPECT_EQ(call("delete_loop_run_state", R"({"id":"a"})"), "ok null");
  EXPECT_EQ(call("load_loop_run_state", R"({"id":"a"})"), "ok null");
}

TEST_F(LoopsCommandsTest, BuildSignatureIsStableAndMovesWithATouch) {
  const auto project = dir.path() / "project";
  testing::write_text_file(project / "src" / "main.cpp", "int main() {}\n");
  const auto args = R"({"projectPath":)" + json_text(project.string()) + "}";
  const std::string first = call("workspace_build_signature", args);
  ASSERT_THAT(first, StartsWith(R"(ok "fs:)"));
  // The answer is the five characters of ok "" plus 19 for the signature, which leaves 16 after
  // its fs: prefix.
  EXPECT_EQ(first.size(), std::string(R"(ok "")").size() + 19);
  EXPECT_EQ(call("workspace_build_signature", args), first);
  // The first entry leaves the access time alone; the second sets the modification time to
  // 1,000,000 seconds and 5 nanoseconds. Content and size stay the same, so the signature has to
  // react to the file's times.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project / "src" / "main.cpp").c_str(), times, 0), 0);
  EXPECT_NE(call("workspace_build_signature", args), first);
  // A folder that does not exist gives an empty signature instead of an error.
  EXPECT_EQ(
      call("workspace_build_signature", R"({"projectPath":)" + json_text((dir.path() / "missing").string()) + "}"),
      R"(ok "")");
}

TEST_F(LoopsCommandsTest, MetricsOffRecordsNothing) {
  metrics(false);
  // With metrics off the command still answers normally, so a caller need not know the setting.
  // Neither a row nor a key file may appear.
  EXPECT_EQ(call("record_loop_event", R"({"event":"spec_saved"})"), "ok null");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "loop-metrics.key"));
}

TEST_F(LoopsCommandsTest, MetricsOnCreatesAPrivateKeyAndStoresNoPath) {
  metrics(true);
  EXPECT_EQ(call("record_loop_event", R"({"event":"pairing_started","projectPath":"/p","durationS":-5})"), "ok null");
  const auto key = dir.path() / "loop-metrics.key";
  // Fatal, since the size and permission checks below need the file.
  ASSERT_TRUE(std::filesystem::exists(key));
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask keeps the permission bits only; 0600 lets the owner read and write and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto rows = events();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].event, "pairing_started");
  // This event was sent with a project path, but neither a hash nor a week is stored for it. The
  // negative duration is kept as sent.
  EXPECT_EQ(rows[0].project_id_hash, std::nullopt);
  EXPECT_EQ(rows[0].week, std::nullopt);
  EXPECT_EQ(rows[0].duration_s, -5);

  // A path of spaces counts as no path at all.
  EXPECT_EQ(call("record_loop_event", R"({"event":"first_feature_started","projectPath":"   "})"),
            R"(err "first_feature_started requires a project path")");
  EXPECT_THAT(call("record_loop_event", R"({"event":"spec_saved","projectPath":"/p","durationS":1.5})"),
              HasSubstr("invalid args `durationS`"));
  // Event names are matched exactly: an unknown name, a different case and a hyphen in place of
  // the underscore are all refused.
  for (const char* name : {"project_closed", "PROJECT_OPENED", "project-opened"}) {
    EXPECT_THAT(call("record_loop_event", R"({"event":")" + std::string(name) + R"(","projectPath":"/p"})"),
                HasSubstr("invalid args `event`"))
        << name;
  }
  EXPECT_EQ(call("record_loop_event", R"({"event":"spec_saved","projectPath":" /P/ "})"), "ok null");
  rows = events();
  // Two rows, so none of the refused calls above recorded anything.
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[1].project_id_hash.has_value());
  // For spec_saved the path is stored as a hash of 64 characters, and the listing shows that hash
  // in place of the path.
  EXPECT_EQ(rows[1].project_id_hash->size(), 64u);
  const std::string listed = call("list_loop_events");
  EXPECT_THAT(listed, HasSubstr(*rows[1].project_id_hash));
  EXPECT_THAT(listed, ::testing::Not(HasSubstr("/p")));
}

TEST_F(LoopsCommandsTest, ExportWritesTheLogAndRefusesProjectPaths) {
  // Neither out nor deep exists yet, so the export has to create its parent folders.
  const auto dest = dir.path() / "out" / "deep" / "events.json";
  const auto args = R"({"destPath":)" + json_text(dest.string()) + "}";
  // The answer is the number of exported events. An export with no events still writes a complete
  // file, and it works before any settings file exists.
  EXPECT_EQ(call("export_loop_events", args), "ok 0");
  const std::string empty = testing::read_text_file(dest);
  EXPECT_THAT(empty, StartsWith("{\n  \"exportedAt\": \""));
  EXPECT_THAT(empty, HasSubstr("\"events\": [],\n  \"wauProjectsLast7Days\": 0,\n  \"pairingStarted\": 0,\n"
                               "  \"pairingSucceeded\": 0\n}"));
  // The file ends at the closing brace, with no newline after it.
  EXPECT_NE(empty.back(), '\n');

  metrics(true);
  ASSERT_EQ(call("record_loop_event", R"({"event":"pairing_started"})"), "ok null");
  // The second export replaces the file at the same path.
  EXPECT_EQ(call("export_loop_events", args), "ok 1");
  EXPECT_THAT(testing::read_text_file(dest), HasSubstr("\"pairingStarted\": 1"));

  // A stored text naming a project-path field blocks the export and leaves
  // the earlier file as it was.
  const std::string before = testing::read_text_file(dest);
  // Recording accepts this text without complaint; the check for project paths is made when the
  // export is built.
  ASSERT_EQ(call("record_loop_event", R"({"event":"pairing_succeeded","shell":"x project_path"})"), "ok null");
  EXPECT_EQ(call("export_loop_events", args), R"(err "export refused: payload contained a project path field")");
  EXPECT_EQ(testing::read_text_file(dest), before);
}

TEST_F(LoopsCommandsTest, SelfDriveStatesAreStoredAsSent) {
  EXPECT_EQ(call("save_self_drive_state", R"({"projectPath":"/a","dataJson":"first"})"), "ok null");
  // The data is stored as opaque text, so something that is not JSON is accepted and later
  // returned unchanged.
  EXPECT_EQ(call("save_self_drive_state", R"({"projectPath":"/b","dataJson":"not json {"})"), "ok null");
  // Sets the older row's time by hand, so the order of the list below does not depend on how fast
  // the saves follow each other.
  db.sql("UPDATE self_drive_runs SET updated_at = 1 WHERE project_path = '/a'");
  // Saving again under the same project path replaces the earlier text, so /b appears once in the
  // list.
  EXPECT_EQ(call("save_self_drive_state", R"({"projectPath":"/b","dataJson":"second"})"), "ok null");
  EXPECT_EQ(call("list_self_drive_states"),
            R"(ok [{"projectPath":"/b","dataJson":"second"},{"projectPath":"/a","dataJson":"first"}])");
  EXPECT_EQ(call("load_self_drive_state", R"({"projectPath":"/a"})"), R"(ok "first")");
  // The project path is compared exactly: a different case or a trailing slash finds nothing.
  EXPECT_EQ(call("load_self_drive_state", R"({"projectPath":"/A"})"), "ok null");
  EXPECT_EQ(call("load_self_drive_state", R"({"projectPath":"/a/"})"), "ok null");
  EXPECT_EQ(call("delete_self_drive_state", R"({"projectPath":"/none"})"), "ok null");
  EXPECT_EQ(call("delete_self_drive_state", R"({"projectPath":"/a"})"), "ok null");
  EXPECT_EQ(call("load_self_drive_state", R"({"projectPath":"/a"})"), "ok null");
  // Dropping the table forces a database failure to show how it is reported. It has to come last,
  // since every self-drive command needs the table.
  db.sql("DROP TABLE self_drive_runs");
  EXPECT_THAT(call("save_self_drive_state", R"({"projectPath":"/a","dataJson":"x"})"),
              StartsWith(R"(err "Failed to save Deva-Duzid state: Database error: Upsert self_drive_run failed: )"));
}

TEST_F(LoopsCommandsTest, ObservationsListTheFiftyLatestAndMoveWithTheirId) {
  for (int i = 0; i < 60; ++i) {
    // The seconds are padded to two digits so that the stamps sort as text in the same order as in
    // time.
    const std::string stamp = fmt::format("2026-01-01T00:00:{:02}Z", i);
    ASSERT_EQ(call("save_observation", R"({"id":"o)" + std::to_string(i) +
                                           R"(","projectPath":"/a","text":"t","category":"c","createdAt":"x",)"
                                           R"("lastReferencedAt":")" +
                                           stamp + R"("})"),
              "ok null");
  }
  auto listed = json::parse(call("load_observations", R"({"projectPath":"/a"})").substr(3)).value();
  ASSERT_EQ(listed.as_array()->size(), 50u);
  EXPECT_EQ(*listed.as_array()->front().find("id")->as_string(), "o59");
  // Sixty were saved and fifty are returned, newest first: o59 down to o10, while o9 to o0 fall
  // outside the limit.
  EXPECT_EQ(*listed.as_array()->back().find("id")->as_string(), "o10");
  // Saving a known id under another project moves the observation instead of copying it.
  // Timestamps are stored as plain text, so x and z are accepted.
  EXPECT_EQ(call("save_observation", R"({"id":"o59","projectPath":"/b","text":"moved","category":"c",)"
                                     R"("createdAt":"x","lastReferencedAt":"z"})"),
            "ok null");
  EXPECT_EQ(call("load_observations", R"({"projectPath":"/b"})"),
            R"(ok [{"id":"o59","projectPath":"/b","text":"moved","category":"c","createdAt":"x",)"
            R"("lastReferencedAt":"z"}])");
  listed = json::parse(call("load_observations", R"({"projectPath":"/a"})").substr(3)).value();
  // The moved observation has left the first project, whose newest is now o58.
  EXPECT_EQ(*listed.as_array()->front().find("id")->as_string(), "o58");
  // Deleting an unknown id succeeds, just like deleting the existing one on the next line.
  EXPECT_EQ(call("delete_observation", R"({"id":"none"})"), "ok null");
  EXPECT_EQ(call("delete_observation", R"({"id":"o59"})"), "ok null");
  EXPECT_EQ(call("load_observations", R"({"projectPath":"/b"})"), "ok []");
}

}  // namespace
}  // namespace qz::commands
