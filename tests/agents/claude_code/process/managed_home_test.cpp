/*
 * Checks how a Claude process is prepared and watched: the private home folder made for it and
 * swept away later, its command line, version gate and environment, the raw stream log, the tail
 * of its stderr and the default effort. The home tests share a fixture that lays out a user folder
 * and a runtime folder inside one temporary directory; the others build what they need themselves.
 * Settings from the environment are replaced through scoped objects where a test needs them, and
 * the sweep test passes its own clock value, so its ages do not shift with the length of a run.
 */
#include "agents/claude_code/process/managed_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/claude_code/process/claude_launch.hpp"
#include "agents/rpc/rpc_pumps.hpp"
#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::claude_code {
namespace managed_home_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using qz::testing::HasError;
using qz::testing::IsOk;

namespace stdfs = std::filesystem;

// Sorted because directory_iterator gives its entries in no particular order, and the callers
// compare the whole list for equality.
std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the modification time of `path` (not following a link) to `age` before `now`.
void age_by(const stdfs::path& path, std::chrono::system_clock::time_point now, std::chrono::seconds age) {
  // The cast drops the fraction of a second, so an entry may come out up to a second older than
  // asked, not younger: an age of 3599 seconds ends up at 3599 or more but below 3600.
  const auto when = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ManagedHomeTest : public ::testing::Test {
 protected:
  stdfs::path user() const { return dir.path() / "user"; }
  stdfs::path root() const { return dir.path() / "runtime"; }
  void SetUp() override {
    stdfs::create_directories(user() / ".claude");
    stdfs::create_directories(root());
  }
  qz::testing::ScopedTempDir dir;
};

TEST_F(ManagedHomeTest, CopiesOnlyTheLoginMembersIntoAPrivateFolderThatGoesWithIt) {
  qz::testing::write_text_file(user() / ".claude" / ".credentials.json",
                               R"({"other":1,"claudeAiOauth":{"accessToken":"a","scopes":["x"]},"more":true})");
  qz::testing::write_text_file(user() / ".claude.json", R"({"projects":{},"oauthAccount":{"email":"e@x"}})");
  // Declared outside the block so that the path outlives the home, whose destruction at the
  // closing brace is what the last check looks at.
  stdfs::path made;
  {
    auto home = prepare_managed_claude_home(user(), root());
    ASSERT_THAT(home, IsOk());
    made = home->path();
    EXPECT_THAT(made.filename().string(), StartsWith("quillarbor-managed-claude-"));
    // The prefix has 26 characters, which leaves six for the part that tells one home from
    // another.
    EXPECT_EQ(made.filename().string().size(), 32U);
    EXPECT_EQ(stdfs::status(made).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    const auto credentials = made / ".claude" / ".credentials.json";
    // `other` and `more` are gone while the login member keeps its nested value: the file is
    // rebuilt from one member, not copied.
    EXPECT_EQ(qz::testing::read_text_file(credentials), R"({"claudeAiOauth":{"accessToken":"a","scopes":["x"]}})");
    EXPECT_EQ(stdfs::status(credentials).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_EQ(qz::testing::read_text_file(made / ".claude.json"), R"({"oauthAccount":{"email":"e@x"}})");
  }
  EXPECT_FALSE(stdfs::exists(made));
}

TEST_F(ManagedHomeTest, SourcesWithoutTheMemberAreSkippedAndBadSourcesFailTheStart) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Part of the expected message, or nullopt when the home must be made without any copied file.
    std::optional<std::string> error;
  };
  // A root that is an array and a member that is null both count as having no login, so they do
  // not fail; a folder in the file's place, broken JSON or invalid UTF-8 does.
  const Case cases[] = {
      {"no sources", [] {}, std::nullopt},
      {"member absent or null",
       [this] {
         qz::testing::write_text_file(user() / ".claude.json", R"({"oauthAccount":null})");
         qz::testing::write_text_file(user() / ".claude" / ".credentials.json", R"([1,2])");
       },
       std::nullopt},
      {"folder source", [this] { stdfs::create_directories(user() / ".claude.json"); }, "is not a regular file"},
      {"malformed", [this] { qz::testing::write_text_file(user() / ".claude.json", "{oops"); }, "is malformed: "},
      // Bytes that are not UTF-8 cannot be read as text at all.
      {"not text", [this] { qz::testing::write_text_file(user() / ".claude.json", "{\"oauthAccount\":\"\xFF\"}"); },
       "Could not read managed Claude authentication source " + (user() / ".claude.json").string() +
           ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the folder named .claude.json from one case would still be there when the next
    // tries to write a file of that name.
    stdfs::remove_all(user());
    stdfs::create_directories(user() / ".claude");
    c.arrange();
    auto home = prepare_managed_claude_home(user(), root());
    if (!c.error) {
      ASSERT_THAT(home, IsOk());
      EXPECT_EQ(names_in(home->path()), std::vector<std::string>{".claude"});
      EXPECT_TRUE(stdfs::is_empty(home->path() / ".claude"));
    } else {
      ASSERT_FALSE(home.has_value());
      EXPECT_THAT(home.error(), HasSubstr(*c.error));
      // The first letter is left off because the phrase opens some messages with a capital and
      // stands inside others, as in "Could not read managed Claude".
      EXPECT_THAT(home.error(), HasSubstr("anaged Claude authentication source " + (user() / ".claude.json").string()));
    }
  }
  EXPECT_TRUE(stdfs::is_empty(root())) << "every half-built or finished home was removed";
}

TEST_F(ManagedHomeTest, SweepRemovesOnlyStaleRealFoldersAndNeverFollowsLinks) {
  const auto now = std::chrono::system_clock::now();
  const auto hour = std::chrono::seconds(3600);
  // Both files are written before any ageing, since adding an entry renews its folder's
  // modification time and would undo the two hours set on it.
  auto make = [&](const std::string& name) {
    stdfs::create_directories(root() / name / "inner");
    qz::testing::write_text_file(root() / name / "inner" / "file");
    qz::testing::write_text_file(root() / name / "top");
    age_by(root() / name / "inner" / "file", now, 2 * hour);
    age_by(root() / name / "inner", now, 2 * hour);
    age_by(root() / name / "top", now, 2 * hour);
    age_by(root() / name, now, 2 * hour);
  };
  make("quillarbor-managed-claude-stale1");
  make("quillarbor-managed-claude-");  // the bare prefix qualifies
  make("quillarbor-managed-claude-recent");
  // The folder itself stays two hours old; one direct entry changed ten minutes ago is enough to
  // keep the whole home.
  age_by(root() / "quillarbor-managed-claude-recent" / "top", now, std::chrono::seconds(600));
  make("quillarbor-managed-claude-edge");
  // One second short of the hour is the closest whole age that still counts as recent; `inner`
  // stays two hours old, so an old entry beside recent ones does not make the home stale.
  age_by(root() / "quillarbor-managed-claude-edge" / "top", now, std::chrono::seconds(3599));
  age_by(root() / "quillarbor-managed-claude-edge", now, std::chrono::seconds(3599));
  make("quillarbor-managed-claud");  // too short
  make("other-folder");
  // A link named like a home, pointing at an old folder with content.
  make("target");
  stdfs::create_directory_symlink(root() / "target", root() / "quillarbor-managed-claude-link");
  // Ageing the link itself rules out its fresh creation time as the reason it is kept.
  age_by(root() / "quillarbor-managed-claude-link", now, 2 * hour);

  // The two are `stale1` and the bare prefix.
  EXPECT_EQ(sweep_stranded_managed_homes(root(), now), 2U);
  EXPECT_EQ(names_in(root()),
            (std::vector<std::string>{"other-folder", "quillarbor-managed-claud", "quillarbor-managed-claude-edge",
                                      "quillarbor-managed-claude-link", "quillarbor-managed-claude-recent",
                                      "target"}));
  EXPECT_TRUE(stdfs::exists(root() / "target" / "inner" / "file"));
  EXPECT_EQ(sweep_stranded_managed_homes(root() / "missing", now), 0U);
}

TEST(ClaudeLaunch, FixedArgumentsOfTheThreeModes) {
  EXPECT_EQ(build_claude_args(false, false).size(), 9U);
  EXPECT_EQ(build_claude_args(true, false).size(), 14U);
  // The second flag decides alone: with it set, the first changes nothing.
  EXPECT_EQ(build_claude_args(true, true), build_claude_args(false, true));
  EXPECT_EQ(build_claude_args(false, true).size(), 18U);
}

TEST(ClaudeLaunch, InternalMcpConfigKeepsFirstPlaceOfARepeatedName) {
  EXPECT_EQ(build_internal_mcp_config({}), std::nullopt);
  // A blank name or address drops the entry, and when none is left the answer is nullopt, not an
  // empty server list.
  EXPECT_EQ(build_internal_mcp_config({{"a", " "}, {" ", "http://x"}}), std::nullopt);
  // Trimming makes " a " and "a" the same name. The third entry's address replaces the first
  // one's, while the name keeps its place ahead of b.
  EXPECT_EQ(build_internal_mcp_config({{" a ", " http://1 "}, {"b", "http://2"}, {"a", "http://3"}}),
            R"({"mcpServers":{"a":{"type":"http","url":"http://3"},"b":{"type":"http","url":"http://2"}}})");
  // Only the path segment after /pc-mcp/ is replaced: `/tools` behind it stays, and a bare path
  // without scheme or host is covered as well.
  EXPECT_EQ(utils::redact_bridge_capability_urls("http://127.0.0.1:5/pc-mcp/s3cret/tools and /pc-mcp/x"),
            "http://127.0.0.1:5/pc-mcp/<redacted>/tools and /pc-mcp/<redacted>");
}

TEST(ClaudeLaunch, ManagedVersionGateAndAppendedPrompt) {
  EXPECT_THAT(require_managed_claude_version(parse_semantic_version("2.1.207")), IsOk());
  EXPECT_THAT(require_managed_claude_version(parse_semantic_version("3.0.0")), IsOk());
  // A pre-release ranks below its release in semantic versioning, so 2.1.207-beta.1 is older than
  // the 2.1.207 demanded.
  EXPECT_THAT(require_managed_claude_version(parse_semantic_version("2.1.207-beta.1")),
              HasError("Managed orchestration requires Claude Code 2.1.207 or newer for fail-closed tool isolation; "
                       "detected 2.1.207-beta.1"));
  EXPECT_THAT(require_managed_claude_version(std::nullopt),
              HasError("Managed orchestration requires a verifiable Claude Code version of at least 2.1.207"));
  EXPECT_EQ(kAskUserQuestionGuidance.size(), 1007U);
  EXPECT_EQ(appended_system_prompt(std::string(" \n\t ")), kAskUserQuestionGuidance);
  EXPECT_EQ(appended_system_prompt(join_instruction_texts(std::string("  first "), std::string(" second"))),
            "first\n\nsecond\n\n" + std::string(kAskUserQuestionGuidance));
}

// A runtime folder that cannot be made names the folder and the system's
// reason, as the start reports it to the caller.
TEST(ClaudeLaunch, ARuntimeFolderThatCannotBeMadeFailsWithTheSystemsReason) {
  qz::testing::ScopedTempDir home;
  // A plain file in the folder's place makes the system call fail with ENOTDIR, which is 20 on
  // Linux.
  qz::testing::write_text_file(home.path() / ".config", "");
  ChildEnvironment env;
  EXPECT_THAT(apply_managed_claude_environment(env, ChildEnvironment::from_entries({"LANG=C"}), home.path(), "/bin"),
              HasError("Could not create isolated managed Claude runtime directory " +
                       (home.path() / ".config").string() + ": Not a directory (os error 20)"));
}

TEST(RawStreamLog, OnlyTheExactSwitchOpensItAndLaterProcessesAppend) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env("HOME", home.path().string());
  const auto log = home.path() / ".quillarbor" / "raw-stream-s1.jsonl";
  for (const char* off : {"true", "1 ", "0"}) {
    qz::testing::ScopedEnv switch_env("QUILLARBOR_RAW_STREAM_LOG", std::string(off));
    EXPECT_FALSE(open_raw_stream_log("s1")) << off;
  }
  EXPECT_FALSE(stdfs::exists(log));
  qz::testing::ScopedEnv switch_env("QUILLARBOR_RAW_STREAM_LOG", std::string("1"));
  // Each round opens the file afresh, as a new process would; truncating on open would lose the
  // first line.
  for (const char* line : {"{\"a\":1}\n", "{\"b\":2}\n"}) {
    auto file = open_raw_stream_log("s1");
    ASSERT_TRUE(file);
    ASSERT_THAT(write_all(file.get(), line), IsOk());
  }
  EXPECT_EQ(qz::testing::read_text_file(log), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(stdfs::status(log).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST(StderrTail, KeepsTheNewestTwentyLinesReadToTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text;
  for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + (i == 7 ? "\xff" : "") + "\r\n";
  text += "last without a line feed";
  // The text, about 240 bytes, fits into the pipe, so writing it before any reader runs does not
  // block; closing the write end afterwards gives the reader its end of file.
  ASSERT_THAT(write_all(fds[1], text), IsOk());
  ::close(fds[1]);
  auto tail = make_stderr_tail();
  auto runtime = rt::Runtime::start(1);
  qz::testing::block_on(runtime->executor(), read_stderr_tail("s1", fs::UniqueFd(fds[0]), tail));
  std::string expected;
  for (int i = 7; i <= 25; ++i) expected += "line " + std::to_string(i) + (i == 7 ? "\xEF\xBF\xBD" : "") + "\n";
  expected += "last without a line feed";
  EXPECT_EQ(stderr_tail_text(tail), expected);
  EXPECT_EQ(stderr_tail_text(make_stderr_tail()), std::nullopt);
}

// One stderr line of 128 MiB, then a short one: every family's reader keeps
// only the long line's head (4 KiB, marked) and the short line, and reads the
// lot in one pass: a reader that scanned the whole pending line again after
// each read would take hours here.
TEST(StderrTail, AHugeLineIsKeptByItsHeadAndReadInOnePass) {
  // Shared with the reading threads, which a hanging read leaves behind.
  std::shared_ptr<rt::Runtime> runtime = rt::Runtime::start(1);
  using Reader = std::function<void(fs::UniqueFd, const StderrTail&)>;
  const std::pair<const char*, Reader> readers[] = {
      {"claude",
       [runtime](fs::UniqueFd fd, const StderrTail& tail) {
         qz::testing::block_on(runtime->executor(), read_stderr_tail("s1", std::move(fd), tail));
       }},
      {"json-rpc",
       [runtime](fs::UniqueFd fd, const StderrTail& tail) {
         rpc::RpcPumpOptions options;
         options.label = "t";
         qz::testing::block_on(runtime->executor(),
                               rpc::read_rpc_stderr(std::make_shared<const rpc::RpcPumpOptions>(std::move(options)),
                                                    std::move(fd), tail));
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto tail = make_stderr_tail();
    // Both ends run on threads of their own, left behind if the read hangs.
    std::thread([fd = fs::UniqueFd(fds[1])] {
      const std::string block(std::size_t{1} << 20, 'e');
      // 128 blocks of 1 MiB without a line feed form one line; the descriptor closes with the
      // thread's function object, which ends the reader's input.
      for (int i = 0; i < 128; ++i) {
        if (!write_all(fd.get(), block).has_value()) return;
      }
      (void)write_all(fd.get(), "\nafter\n");
    }).detach();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The descriptor sits behind a shared pointer because the lambda's captures are const, and a
    // UniqueFd could not be moved out of a const capture; the promise is shared so that it
    // outlives a test that gave up waiting.
    std::thread([read, tail, done, fd = std::make_shared<fs::UniqueFd>(fds[0])] {
      read(std::move(*fd), tail);
      done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stderr_tail_text(tail), std::string(rpc::kMaxStderrLineBytes, 'e') + "\xE2\x80\xA6\nafter");
  }
}

TEST(DefaultEffort, ComesFromTheAgentsOwnSettingWhenItIsPlainLetters) {
  settings::AppSettings stored;
  stored.default_thinking_effort = "HIGH";
  // The leading space makes this value unusable: it is not trimmed away, whereas the capitals of
  // "HIGH" are simply lowered.
  stored.default_codex_reasoning_effort = " medium";
  stored.opencode.reasoning_effort = "";
  stored.grok.reasoning_effort = "Low";
  const Result<settings::AppSettings, std::string> ok = stored;
  EXPECT_EQ(default_effort_from(ok, AgentId::kClaudeCode), "high");
  EXPECT_EQ(default_effort_from(ok, AgentId::kCodex), std::nullopt);
  EXPECT_EQ(default_effort_from(ok, AgentId::kOpenCode), std::nullopt);
  EXPECT_EQ(default_effort_from(ok, AgentId::kGrok), "low");
  const Result<settings::AppSettings, std::string> unreadable = fail(std::string("unreadable"));
  EXPECT_EQ(default_effort_from(unreadable, AgentId::kClaudeCode), std::nullopt);
}

}  // namespace managed_home_test
}  // namespace qz::agents::claude_code
