// What the real executable leaves on disk: after a kill, after an orderly
// exit, the modes of what it creates and links planted at its file names.

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "lib/team_start_kill_fixture.hpp"
#include "storage/connection.hpp"
#include "support/process_wait.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_creation_mask.hpp"

namespace qz::lib::testing {
namespace {

using qz::testing::HasValue;
using qz::testing::IsOk;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The number of schema objects in a database file, opened on its own.
std::optional<std::int64_t> schema_rows(const std::filesystem::path& file) {
  auto connection = storage::Connection::open(file.string());
  if (!connection.has_value()) return std::nullopt;
  auto count = connection->query_value<std::int64_t>("SELECT count(*) FROM sqlite_master");
  return count.has_value() && *count ? **count : std::optional<std::int64_t>();
}

std::filesystem::path config_dir(const AppSandbox& sandbox) { return sandbox.root() / "home" / ".config" / "quillarbor"; }

void start_and_kill(const AppSandbox& sandbox) {
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge().has_value());
  app.send_signal(SIGKILL);
  EXPECT_EQ(app.wait(), 128 + SIGKILL);
}

void start_and_stop(const AppSandbox& sandbox) {
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge().has_value());
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

// A killed run loses no line it logged (the log is written through), and the
// next start's backup holds what the killed run had only in its write-ahead
// log (the backup is a snapshot through SQLite, not a copy of the main file).
TEST(Durability, KilledRunKeepsItsLogAndTheNextBackupIsWhole) {
  AppSandbox sandbox;
  start_and_kill(sandbox);
  const std::string log = read_text_file(sandbox.log_file());
  EXPECT_THAT(log, ::testing::HasSubstr("[quillarbor_lib][INFO] Quillarbor 1.35.0 starting\n"));
  EXPECT_TRUE(log.ends_with("\n"));

  start_and_kill(sandbox);
  const auto backup = sandbox.data_dir() / "quillarbor.db.backup";
  auto rows = schema_rows(backup);
  ASSERT_TRUE(rows.has_value());
  EXPECT_GT(*rows, 50);
}

// The backup of a database changed since the last start is flushed and put
// in place beside the rest of the start: catches a run that ends before its
// backup is in place (the backup then still the older one), a temporary an
// ended run left that stays, and a start that copies an unchanged database
// again.
TEST(Durability, AChangedDatabasesBackupIsInPlaceByTheExitAndAnUnchangedOneIsLeft) {
  AppSandbox sandbox;
  start_and_stop(sandbox);
  const auto backup = sandbox.data_dir() / "quillarbor.db.backup";
  {
    // Large enough that its flush is not instant: 48 MB of messages the
    // backup must hold, recent enough for the start's sweeps to keep them.
    auto writer = storage::Connection::open(sandbox.database().string());
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT(writer->execute_batch(
                    "INSERT INTO sessions (id, name, project_path, status, created_at, closed_at, agent_id) VALUES "
                    "('s', 'session', '/home/user/project', 'closed', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'claude_code');"
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 47)"
                    "INSERT INTO session_messages (id, session_id, role, content, timestamp) SELECT 'm' || i, 's', "
                    "'assistant', hex(randomblob(524288)), strftime('%Y-%m-%dT%H:%M:%SZ', 'now') FROM n;"),
                IsOk());
  }
  const auto abandoned = sandbox.data_dir() / ".quillarbor.db.backup.00000000deadbeef.tmp";
  write_text_file(abandoned, "half a copy");
  start_and_stop(sandbox);
  {
    auto copy = storage::Connection::open(backup.string());
    ASSERT_THAT(copy, IsOk());
    EXPECT_THAT(copy->query_value<std::int64_t>("SELECT count(*) FROM session_messages"),
                HasValue(std::optional<std::int64_t>(48)));
  }
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.data_dir())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }

  // The run that took it wrote to the database after the copy, so the next
  // start copies it again, and its copy is in place by the exit as the
  // first one was (the start's sweep of interrupted writes, which runs while
  // the copy is flushed, leaves it alone); no run writes to it after that one.
  struct stat taken {};
  ASSERT_EQ(::stat(backup.c_str(), &taken), 0);
  start_and_stop(sandbox);
  struct stat before {};
  ASSERT_EQ(::stat(backup.c_str(), &before), 0);
  EXPECT_NE(before.st_ino, taken.st_ino) << "the copy of a changed database was not put in place";
  start_and_stop(sandbox);
  struct stat after {};
  ASSERT_EQ(::stat(backup.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged database was copied again";
}

// An orderly exit checkpoints and closes the database: the main file alone
// holds everything, no write-ahead log is left to lose.
TEST(Durability, OrderlyExitLeavesTheDatabaseWholeInItsMainFile) {
  AppSandbox sandbox;
  start_and_stop(sandbox);
  const auto wal = sandbox.data_dir() / "quillarbor.db-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  const auto alone = sandbox.root() / "alone.db";
  std::filesystem::copy_file(sandbox.database(), alone);
  auto rows = schema_rows(alone);
  ASSERT_TRUE(rows.has_value());
  EXPECT_GT(*rows, 50);
  EXPECT_THAT(read_text_file(sandbox.log_file()), ::testing::HasSubstr("[database] Closed\n"));
}

// An exit before the main window was revealed keeps the saved geometry
// instead of writing 0x0 over it.
TEST(Durability, ExitBeforeTheRevealKeepsTheSavedWindowState) {
  AppSandbox sandbox;
  std::filesystem::create_directories(config_dir(sandbox));
  const std::string saved =
      "{\n  \"x\": 10,\n  \"y\": 20,\n  \"width\": 1280,\n  \"height\": 800,\n  \"maximized\": false\n}";
  write_text_file(config_dir(sandbox) / "window-state.json", saved);
  start_and_stop(sandbox);
  EXPECT_EQ(read_text_file(config_dir(sandbox) / "window-state.json"), saved);
}

// Everything the core creates for itself is the user's alone, and existing
// folders of ours that others could enter are narrowed.
TEST(FilesAtRest, EverythingCreatedIsPrivate) {
  AppSandbox sandbox;
  const auto state_dir = sandbox.log_file().parent_path();
  for (const auto& dir : {sandbox.data_dir(), state_dir, config_dir(sandbox)}) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
  }
  {
    AppProcess app(sandbox, {});
    ASSERT_TRUE(app.wait_for_bridge().has_value());
    EXPECT_EQ(mode_of(sandbox.data_dir() / "shell-bridge.json"), 0600U);
    EXPECT_EQ(mode_of(sandbox.data_dir() / "quillarbor.db-wal"), 0600U);
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
  }
  for (const auto& dir : {sandbox.data_dir(), state_dir, config_dir(sandbox)}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(mode_of(dir), 0700U);
  }
  for (const auto& file : {sandbox.database(), sandbox.log_file(), sandbox.data_dir() / "quillarbor.db.clean"}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(mode_of(file), 0600U);
  }
}

std::string quoted(const std::filesystem::path& path) {
  std::string text;
  json::write_escaped_string(text, path.string());
  return text;
}

// Waits until `file` is there, woken by each change of its folder; the limit
// only ends a hang.
bool wait_for_file(const std::filesystem::path& file) {
  qz::testing::FolderWatch watch(file.parent_path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(file)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !qz::testing::wait_readable({watch.fd()}, left)) return std::filesystem::exists(file);
    watch.drain();
  }
  return true;
}

// A repository with one commit, and the stand-in Codex CLI for its session.
class StartMaskTest : public TeamStartKillFixture {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    commit_repository();
  }

  // The answer of a command that must succeed.
  static std::string ok(const AppProcess::Bridge& bridge, const std::string& command, const std::string& arguments) {
    auto reply = call(bridge, command, arguments);
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    return reply.body;
  }

  struct ExpectedMode {
    std::filesystem::path path;
    mode_t mode;
  };
  static void expect_modes(std::initializer_list<ExpectedMode> expected) {
    for (const auto& [path, mode] : expected) {
      SCOPED_TRACE(path.string());
      EXPECT_EQ(fmt::format("{:04o}", mode_of(path)), fmt::format("{:04o}", mode));
    }
  }
};

// A core started under the usual mask 022 hands it to its builds, terminals
// and git, and what it makes in a project is 0644/0755 as the same programs
// make it from the user's shell (a core that narrows its own mask gives them
// 0077 and 0600/0700); its own files stay owner-only by their own modes, the
// database's log and shared memory with it, the worktree root and its
// folders too, and nothing in its data folder is open to others.
TEST_F(StartMaskTest, AProjectsFilesFollowItWhileTheCoresOwnStayPrivate) {
  const qz::testing::ScopedCreationMask usual(022);
  AppProcess app(sandbox_, {});
  const auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  const auto invoke = [&](const std::string& command, const std::string& arguments) {
    return ok(*bridge, command, arguments);
  };
  // The session opens the repository to the file commands.
  const auto session = invoke("create_session", R"({"projectPath":)" + quoted(repo_) +
                                                    R"(,"agentId":"codex","isolation":"worktree"})");
  const std::filesystem::path checkout = field(session, {"worktree_path"});
  ASSERT_FALSE(checkout.empty()) << session;
  invoke("create_file", R"({"filePath":)" + quoted(repo_ / "made" / "new.txt") + "}");
  invoke("create_directory", R"({"dirPath":)" + quoted(repo_ / "folder" / "inner") + "}");
  invoke("write_file_content", R"({"filePath":)" + quoted(repo_ / "written" / "w.txt") + R"(,"content":"w"})");
  // Each command's last step moves its mask's note into place: its arrival
  // says the command has run.
  invoke("start_build", R"({"sessionId":"s","entryId":"b","command":"umask >build-mask; echo x >built.txt; )"
                        R"(mv build-mask build-mask.txt","workingDir":)" +
                            quoted(repo_) + "}");
  const auto terminal = invoke("create_terminal", R"({"sessionId":"s","cwd":)" + quoted(repo_) +
                                                      R"(,"shell":"/bin/sh","name":"T","args":[]})");
  invoke("send_terminal_input", R"({"terminalId":")" + field(terminal, {"id"}) +
                                    R"(","data":"umask >term-mask; echo t >typed.txt; mv term-mask term-mask.txt\n"})");
  // A sealed key makes the settings file and the key file.
  invoke("update_settings", R"({"settings":{"apiKeys":{"openai":"sk-umask-test"}}})");

  ASSERT_TRUE(wait_for_file(repo_ / "build-mask.txt"));
  ASSERT_TRUE(wait_for_file(repo_ / "term-mask.txt"));
  EXPECT_EQ(read_text_file(repo_ / "build-mask.txt"), "0022\n");
  EXPECT_EQ(read_text_file(repo_ / "term-mask.txt"), "0022\n");
  const auto data = sandbox_.data_dir();
  const auto worktrees = sandbox_.root() / "home" / ".quillarbor" / "worktrees";
  expect_modes({
      {repo_ / "made", 0755},
      {repo_ / "made" / "new.txt", 0644},
      {repo_ / "folder", 0755},
      {repo_ / "folder" / "inner", 0755},
      {repo_ / "written", 0755},
      {repo_ / "written" / "w.txt", 0644},
      {repo_ / "built.txt", 0644},
      {repo_ / "typed.txt", 0644},
      {checkout, 0755},
      {checkout / "README.md", 0644},
      {worktrees, 0700},
      {checkout.parent_path(), 0700},
      {data, 0700},
      {sandbox_.database(), 0600},
      {data / "quillarbor.db-wal", 0600},
      {data / "quillarbor.db-shm", 0600},
      {data / "shell-bridge.json", 0600},
      {data / "settings.json", 0600},
      {data / ".qz.key", 0600},
      {sandbox_.log_file().parent_path(), 0700},
      {sandbox_.log_file(), 0600},
  });
  // Whatever else the core keeps there; an entry gone since the listing
  // (a temporary) is passed over.
  std::error_code walk_error;
  for (std::filesystem::recursive_directory_iterator it(data, walk_error), end; !walk_error && it != end;
       it.increment(walk_error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    SCOPED_TRACE(it->path().string());
    const std::string mode = fmt::format("{:04o}", info.st_mode & 07777);
    if (S_ISDIR(info.st_mode)) {
      EXPECT_EQ(mode, "0700");
    } else {
      EXPECT_EQ(info.st_mode & 077, 0U) << mode;
    }
  }
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

// What the core writes into the user's places under the usual mask 022 is
// what the user's own programs make there, 0644 and 0755: a practice
// cabinet's records and the folders they open (the cabinet's state folder
// among them), the folder of an environment file shared into a session's
// checkout, and the project's Claude settings a session start cleans up (a
// core that makes them owner-only leaves 0600 and 0700 whatever the mask).
// What the user narrowed stays so: a replaced record, a restored document and
// a project's OpenCode configuration keep their modes, and the versions and
// backup copies of private files are private too (a core that gives them
// the usual mode opens them to everyone).
TEST_F(StartMaskTest, ACabinetACheckoutAndAProjectsSettingsGetTheUsersModes) {
  const qz::testing::ScopedCreationMask usual(022);
  const std::filesystem::path tools = sandbox_.root() / "tools";
  const char* source = std::getenv("QZ_SOURCE_DIR");
  std::filesystem::create_symlink(std::filesystem::path(source != nullptr ? source : ".") /
                                      "tests/fakes/fake_claude_stream.sh",
                                  tools / "claude");
  std::filesystem::create_symlink(QZ_FAKE_ACP, tools / "opencode");
  const std::filesystem::path record = sandbox_.root() / "record";
  std::filesystem::create_directories(record);
  sandbox_.set_env("FAKE_CLAUDE_RECORD", record.string());
  // An ignored env file beside an untracked one: the checkout has no folder
  // for it until the share makes one.
  write_text_file(repo_ / ".gitignore", ".env\n");
  std::filesystem::create_directories(repo_ / "config");
  write_text_file(repo_ / "config" / "local.json", "{}\n");
  write_text_file(repo_ / "config" / ".env", "KEY=1\n");
  // A project that still has the old approval hook in its local settings.
  std::filesystem::create_directories(repo_ / ".claude");
  write_text_file(repo_ / ".claude" / "settings.local.json",
                  R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"~/.quillarbor/approval-hook.sh"}]}]},"a":1})");
  // The user's OpenCode configuration, narrowed because it holds a key.
  write_text_file(repo_ / "opencode.json", R"({"provider":{"p":{"options":{"apiKey":"sk-secret"}}}})");
  ASSERT_EQ(::chmod((repo_ / "opencode.json").c_str(), 0600), 0);
  AppProcess app(sandbox_, {});
  const auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  const auto invoke = [&](const std::string& command, const std::string& arguments) {
    return ok(*bridge, command, arguments);
  };

  const std::filesystem::path cabinet = sandbox_.root() / "cabinets" / "Cabinet";
  invoke("studio_create_cabinet", R"({"parentPath":)" + quoted(cabinet.parent_path()) +
                                      R"(,"name":"Cabinet","practiceLocale":"generic"})");
  const std::string at = R"({"cabinetRoot":)" + quoted(cabinet);
  invoke("studio_create_client", at + R"(,"name":"Alfa"})");
  invoke("studio_create_client", at + R"(,"name":"Beta"})");
  const std::string slug =
      field(invoke("studio_create_case", at + R"(,"clientName":"Alfa","number":null})"), {"numberSlug"});
  ASSERT_FALSE(slug.empty());
  invoke("studio_set_job_enabled", at + R"(,"jobId":"watch_new_cases","enabled":false})");
  invoke("studio_ignore_folder", at + R"(,"folderPath":"Old papers"})");
  invoke("studio_trash_client", at + R"(,"folderName":"Beta"})");
  ASSERT_EQ(::chmod((cabinet / "Alfa" / "client.json").c_str(), 0640), 0);
  invoke("studio_update_client", at + R"(,"clientName":"Alfa","patch":{"phone":"0722"}})");
  // A private document, versioned and restored; a private file of the
  // vault, backed up.
  write_text_file(cabinet / "Alfa" / "Memo.docx", "first");
  ASSERT_EQ(::chmod((cabinet / "Alfa" / "Memo.docx").c_str(), 0600), 0);
  const std::string memo = at + R"(,"clientName":"Alfa","fileName":"Memo.docx")";
  invoke("studio_save_version", memo + R"(,"label":"first"})");
  write_text_file(cabinet / "Alfa" / "Memo.docx", "second");
  invoke("studio_restore_version", memo + R"(,"versionId":"1"})");
  EXPECT_EQ(read_text_file(cabinet / "Alfa" / "Memo.docx"), "first");
  const std::filesystem::path vault = cabinet / "Quillarbor";
  write_text_file(vault / "private.txt", "p");
  ASSERT_EQ(::chmod((vault / "private.txt").c_str(), 0600), 0);
  const std::filesystem::path backup = field(
      invoke("studio_run_backup", at + R"(,"backupRoot":)" + quoted(sandbox_.root() / "backups") + "}"), {"path"});
  ASSERT_FALSE(backup.empty());

  const auto worktree = invoke("create_session", R"({"projectPath":)" + quoted(repo_) +
                                                     R"(,"agentId":"codex","isolation":"worktree"})");
  const std::filesystem::path checkout = field(worktree, {"worktree_path"});
  ASSERT_FALSE(checkout.empty()) << worktree;
  invoke("create_session", R"({"projectPath":)" + quoted(repo_) + R"(,"agentId":"claude_code","isolation":"shared"})");
  invoke("create_session", R"({"projectPath":)" + quoted(repo_) + R"(,"agentId":"opencode","isolation":"shared"})");
  EXPECT_THAT(read_text_file(repo_ / "opencode.json"), ::testing::HasSubstr("sk-secret"));
  // The stand-in notes its arguments once it runs, after the start's clean-up.
  ASSERT_TRUE(wait_for_file(record / "args"));
  EXPECT_EQ(read_text_file(repo_ / ".claude" / "settings.local.json"), "{\n  \"a\": 1\n}");
  ASSERT_TRUE(std::filesystem::is_symlink(checkout / "config" / ".env"));

  const std::filesystem::path history = cabinet / "Alfa" / ".history" / "Memo";
  expect_modes({
      {cabinet, 0755},
      {cabinet / "cabinet.json", 0644},
      {cabinet / ".quillarbor", 0755},
      {cabinet / ".quillarbor" / "jobs.json", 0644},
      {vault / "ignored.json", 0644},
      {vault / "clients", 0755},
      {vault / "clients" / "Alfa.json", 0644},
      {vault / "trash" / "Beta.json", 0644},
      {cabinet / "Alfa", 0755},
      {cabinet / "Alfa" / "client.json", 0640},
      {cabinet / "Beta" / "client.json", 0644},
      {cabinet / "Alfa" / "cases" / slug, 0755},
      {cabinet / "Alfa" / "cases" / slug / "case.json", 0644},
      {cabinet / "Alfa" / "Memo.docx", 0600},
      {history, 0755},
      {history / "manifest.json", 0644},
      {history / "1-first.docx", 0600},
      {history / "2-before-restore.docx", 0600},
      {backup / "clients" / "Alfa.json", 0644},
      {backup / "private.txt", 0600},
      {checkout / "config", 0755},
      {repo_ / ".claude" / "settings.local.json", 0644},
      {repo_ / "opencode.json", 0600},
  });
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

// Links planted at the marker, the backup and the log file are never
// written through.
TEST(FilesAtRest, PlantedLinksAreNotFollowed) {
  AppSandbox sandbox;
  const auto plant = [&sandbox](const std::filesystem::path& at, const std::string& victim_name) {
    const auto victim = sandbox.root() / victim_name;
    write_text_file(victim, "keep");
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(victim, at);
    return victim;
  };
  const auto log_victim = plant(sandbox.log_file(), "log-victim");
  const auto marker = sandbox.data_dir() / "quillarbor.db.clean";
  {
    AppProcess app(sandbox, {});
    ASSERT_TRUE(app.wait_for_bridge().has_value());
    const auto marker_victim = plant(marker, "marker-victim");
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(read_text_file(marker_victim), "keep");
    EXPECT_THAT(app.stderr_text(), ::testing::HasSubstr("WARNING: cannot open log file"));
  }
  EXPECT_EQ(read_text_file(log_victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(marker));
  EXPECT_EQ(read_text_file(marker), "1");

  const auto backup = sandbox.data_dir() / "quillarbor.db.backup";
  const auto backup_victim = plant(backup, "backup-victim");
  start_and_stop(sandbox);
  EXPECT_EQ(read_text_file(backup_victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(backup));
  EXPECT_TRUE(schema_rows(backup).has_value());
}

}  // namespace
}  // namespace qz::lib::testing
