/*
 * Runs sessions against a fake CLI script and checks both ends: what the process was given
 * (arguments, environment, private files) and what the interface was told (chat events and exit
 * reports). The fixture builds a private directory tree and environment, then an application
 * around it, and starts sessions through `spawn`. The script leaves what it received in a record
 * directory, which the tests poll. FAKE_CLAUDE_ variables select the script's behaviour and so
 * must be set before the spawn. Events come from the runtime's tasks, so a test waits for an event
 * before it checks the state that goes with it.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "agents/agent_adapter.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/process/claude_launch.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "agents/claude_code/process/hook_scripts.hpp"
#include "agents/app_state.hpp"
#include "agents/process/ownership_store.hpp"
#include "agents/rpc/line_reader.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/process_identity.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents::claude_code {
namespace claude_process_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using qz::testing::IsOk;

// The session id shared by these tests. It is the key in `live_sessions`, part of the event name
// and of the prompt file's path, and the one id that ManagedSessions accepts.
constexpr const char* kSession = "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f";
// A limit for the polling loops, not a delay: they stop as soon as the awaited file exists.
constexpr auto kEventWait = std::chrono::seconds(20);

// Without QZ_SOURCE_DIR the path is relative, so the tests must then run from the top of the
// source tree.
std::string fake_cli() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/fakes/fake_claude_stream.sh";
}

// Keeps only parts that are closed by a NUL, empty ones included: the bytes a, NUL, NUL, b, NUL
// give "a", "" and "b". The empty parts matter because some flags, such as `--tools`, are followed
// by an empty argument. Text after the last NUL is dropped, and an empty text gives no parts.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto end = text.find('\0', start); end != std::string::npos; end = text.find('\0', start)) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Gone, or a zombie waiting for the reaper (this process adopts orphans).
bool has_ended(pid_t pid) {
  const auto stat = qz::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The program name stands in parentheses and may itself hold blanks or a `)`, so the search
  // starts from the end. In `42 (a) b) Z 1` the last `)` is the one after b, and the state letter
  // Z is two characters further on.
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Makes the fixture's session a managed one. A test puts it into `state` before it spawns, as the
// start then picks the managed command line and environment.
class ManagedSessions : public OrchestrationSessionRegistry {
 public:
  [[nodiscard]] bool is_native_managed(std::string_view session_id) const override { return session_id == kSession; }
};

// Gives each test its own home, data and runtime directories below one temporary root, and one
// application whose state and event sink the test can reach directly. Tests adjust `timings`,
// `state` or the environment first and call `spawn` afterwards.
class ClaudeProcessTest : public ::testing::Test {
 protected:
  ClaudeProcessTest() {
    std::filesystem::create_directories(record_dir());
    std::filesystem::create_directories(runtime_dir());
    std::filesystem::create_directories(workspace());
    app.set_event_sink(interface);
    state->approval_broker = std::make_shared<ApprovalBroker>();
    // The application and the test share this one object, so a test can still change it after
    // this, for example by setting `orchestration_sessions`.
    app.state().manage(state);
  }
  // Stops the runtime while the application, the state and the event sink still exist. They are
  // declared after `runtime`, so member destruction alone would take them away first.
  ~ClaudeProcessTest() override { runtime->shutdown(); }

  std::filesystem::path record_dir() const { return workspace() / "fake-record"; }
  std::filesystem::path runtime_dir() const { return root.path() / "runtime"; }
  std::filesystem::path workspace() const { return root.path() / "work"; }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }

  AgentSpawnConfig config() const {
    AgentSpawnConfig config;
    config.session_id = kSession;
    config.workspace_path = workspace().string();
    return config;
  }

  // Starts a session and waits for the result. Without a port the session has no approval server.
  // The timings are copied at the call, so a later change to the member does not reach a session
  // that is already running.
  Result<std::unique_ptr<ClaudeAgentSession>, AgentError> spawn(AgentSpawnConfig config,
                                                                std::optional<std::uint16_t> port = std::nullopt,
                                                                std::string binary = fake_cli()) {
    ClaudeSpawnOptions options;
    options.monitor_timings = timings;
    // Handed over explicitly, so the PATH a test expects in the child does not depend on the
    // machine.
    options.path_value = "/usr/local/bin:/usr/bin:/bin";
    options.title_helper = "/bin/true";
    return block_on(spawn_claude_process(app, std::move(binary), port, std::move(config), options));
  }

  // The fake's recorded arguments (without the program) once it wrote them
  // (the fake renames each record file into place whole).
  std::vector<std::string> recorded(const char* name) {
    const auto path = record_dir() / name;
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    // Running out of time is not reported here: the loop ends, the file is read anyway, and the
    // caller's own checks on the parts have to fail.
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return split_nul(qz::testing::read_text_file(path));
  }
  static std::optional<std::string> value_of(const std::vector<std::string>& env, const std::string& name) {
    // The `=` belongs to the comparison, so asking for `PATH` does not match `PATH_EXTRA=x`. A
    // variable set to nothing gives an empty string, which differs from the nullopt of a missing
    // one.
    for (const auto& entry : env) {
      if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }
  static std::optional<std::string> after(const std::vector<std::string>& args, const std::string& flag) {
    // Stopping one short of the end means that a flag in last place, with no value behind it,
    // counts as absent. If a flag is repeated, the first one is used.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag) return args[i + 1];
    }
    return std::nullopt;
  }
  // Counts the `.json` files at any depth below the data directory, so the tests need not know how
  // the store arranges its folders. A directory that was not created yet counts as no records.
  std::size_t ownership_records() const {
    std::size_t count = 0;
    const auto folder = root.path() / "data";
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      count += entry.path().extension() == ".json" ? 1 : 0;
    }
    return count;
  }

  // The order of these members matters. The overrides need the path of `root`, and they must be in
  // force before the runtime and the application state are built; destruction runs the other way
  // round.
  qz::testing::ScopedTempDir root;
  qz::testing::ScopedEnv home{"HOME", root.path().string()};
  qz::testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", (root.path() / "data").string()};
  qz::testing::ScopedEnv sessions_home{"QUILLARBOR_HOME", (root.path() / "qhome").string()};
  qz::testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime_dir().string()};
  // Set here so that the environment test can show that a child does not inherit it.
  qz::testing::ScopedEnv nested{"CLAUDECODE", "1"};
  // The mixed case is deliberate input: the managed session must pass this variable on under
  // exactly this spelling.
  qz::testing::ScopedEnv proxy{"Https_Proxy", "http://proxy.invalid:3128"};
  // Tells the two environment rules apart: a normal session inherits this variable, a managed one
  // must not.
  qz::testing::ScopedEnv secret{"SOME_APP_SECRET", "hidden"};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  std::shared_ptr<qz::testing::RecordedEvents> interface = std::make_shared<qz::testing::RecordedEvents>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(qz::testing::temporary_main_database());
  // The clock fallback is beyond every test: each end is seen through the pidfd or the release.
  ExitMonitorTimings timings{std::chrono::hours(1), std::chrono::milliseconds(100)};
};

// With an approval port the settings name both hook scripts and the CLI's own permission prompts
// are switched off. The child also needs the session id, the port and a token, by which the broker
// can tell whose request it gets.
TEST_F(ClaudeProcessTest, CommandLineAndEnvironmentOfANormalSessionWithHooks) {
  auto started = spawn(config(), 4321);
  ASSERT_THAT(started, IsOk());
  auto args = recorded("args");
  // Nine fixed arguments, `--settings` with its value, and the prompt flag with its value make 13.
  // Stopping here on a shorter list protects the indexed reads below.
  ASSERT_GE(args.size(), 13U);
  EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 9),
              ElementsAre("--input-format", "stream-json", "--output-format", "stream-json",
                          "--include-partial-messages", "--verbose", "--dangerously-skip-permissions",
                          "--thinking-display", "summarized"));
  // HOME points at `root` in this fixture, so the hook scripts are expected below it.
  const auto hooks_dir = root.path() / ".quillarbor";
  EXPECT_EQ(args[9], "--settings");
  EXPECT_EQ(args[10], build_session_settings(HookCommands{hook_command(hooks_dir / "approval-hook.sh"),
                                                          hook_command(hooks_dir / "title-hook.sh")}));
  EXPECT_THAT(std::vector<std::string>(args.begin() + 11, args.end()),
              ElementsAre("--append-system-prompt", std::string(kAskUserQuestionGuidance)));

  auto env = recorded("env");
  EXPECT_EQ(value_of(env, "QUILLARBOR_SESSION_ID"), kSession);
  EXPECT_EQ(value_of(env, "QUILLARBOR_APPROVAL_PORT"), "4321");
  auto token = value_of(env, "QUILLARBOR_APPROVAL_TOKEN");
  ASSERT_TRUE(token.has_value());
  // The token has no fixed text to compare with, so the broker is asked which session it belongs
  // to.
  EXPECT_EQ(state->approval_broker->session_for_token(*token), kSession);
  EXPECT_EQ(value_of(env, "ENABLE_TOOL_SEARCH"), "auto:100");
  EXPECT_EQ(value_of(env, "PATH"), "/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(value_of(env, "SOME_APP_SECRET"), "hidden");
  EXPECT_EQ(value_of(env, "CLAUDECODE"), std::nullopt);
  EXPECT_EQ(value_of(env, "QUILLARBOR_MANAGED_ORCHESTRATION"), std::nullopt);

  // Dropping the session revokes its hook token.
  started->reset();
  EXPECT_EQ(state->approval_broker->session_for_token(*token), std::nullopt);
}

// The permission bypass depends on the port. Without an approval server the settings carry no
// hooks, and with the prompts switched off as well nothing would ask before a tool runs.
TEST_F(ClaudeProcessTest, ANormalSessionWithoutAnApprovalPortKeepsThePermissionPrompts) {
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  auto args = recorded("args");
  EXPECT_THAT(args, Not(Contains("--dangerously-skip-permissions")));
  EXPECT_EQ(after(args, "--settings"), build_session_settings(std::nullopt));
}

TEST_F(ClaudeProcessTest, ResponseOnlyWithoutAnApprovalPortGetsNoHooksAndNoPermissionBypass) {
  auto locked = config();
  locked.response_only = true;
  // This server must not reach the child: the expected `--mcp-config` below holds an empty server
  // map.
  locked.internal_mcp_servers = {{"bridge", "http://127.0.0.1:9/pc-mcp/secret"}};
  locked.model = "opus";
  locked.effort = "high";
  locked.resume_cli_session_id = "cli-1";
  locked.cli_session_name = "named";
  auto started = spawn(locked);
  ASSERT_THAT(started, IsOk());
  auto args = recorded("args");
  // The whole list is compared, so this also fixes the order of the optional flags: effort, model,
  // appended prompt, resume, name. `--tools` is followed by an empty argument, which leaves the
  // session without built-in tools.
  EXPECT_THAT(args, ElementsAreArray(std::vector<std::string>{
                        "--input-format", "stream-json", "--output-format", "stream-json",
                        "--include-partial-messages", "--verbose", "--thinking-display", "summarized", "--tools", "",
                        "--mcp-config", R"({"mcpServers":{}})", "--strict-mcp-config", "--disable-slash-commands",
                        "--settings", R"({"alwaysThinkingEnabled":true,"showThinkingSummaries":true})", "--effort",
                        "high", "--model", "opus", "--append-system-prompt", std::string(kAskUserQuestionGuidance),
                        "--resume", "cli-1", "--name", "named"}));
  auto env = recorded("env");
  EXPECT_EQ(value_of(env, "QUILLARBOR_APPROVAL_PORT"), std::nullopt);
  EXPECT_EQ(value_of(env, "QUILLARBOR_APPROVAL_TOKEN"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root.path() / ".quillarbor" / "approval-hook.sh"));
}

TEST_F(ClaudeProcessTest, InternalMcpServersGoToAPrivateFileNotTheCommandLine) {
  auto open = config();
  // The padded name comes out trimmed as `bridge`, and the server whose URL is only blanks is left
  // out of the file.
  open.internal_mcp_servers = {{" bridge ", "http://127.0.0.1:9/pc-mcp/capability-secret"}, {"blank", "  "}};
  auto started = spawn(open);
  ASSERT_THAT(started, IsOk());
  auto args = recorded("args");
  // A command line can be read by other users through /proc, so the URL may appear only in the
  // file.
  for (const auto& arg : args) EXPECT_THAT(arg, Not(HasSubstr("capability-secret")));
  auto file = after(args, "--mcp-config");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(qz::testing::read_text_file(*file),
            R"({"mcpServers":{"bridge":{"type":"http","url":"http://127.0.0.1:9/pc-mcp/capability-secret"}}})");
  // The mask removes the set-id and sticky bits, and the rest must be exactly read and write for
  // the owner.
  EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ClaudeProcessTest, ManagedSessionRunsIsolatedWithOnlyAllowListedVariables) {
  state->orchestration_sessions = std::make_shared<ManagedSessions>();
  const std::filesystem::path real_home = root.path();
  // Lies in the real home before the start. Only the `claudeAiOauth` entry may arrive in the
  // managed home; `other` has to stay behind.
  qz::testing::write_text_file(real_home / ".claude" / ".credentials.json",
                               R"({"claudeAiOauth":{"token":"t"},"other":1})");
  auto started = spawn(config(), 4321);
  ASSERT_THAT(started, IsOk());
  auto args = recorded("args");
  // In place of the bypass flag a managed session gets `dontAsk`, together with no setting sources
  // and no MCP servers. Flag values count as arguments too, the empty one included, which makes
  // 18.
  EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 18),
              ElementsAre("--input-format", "stream-json", "--output-format", "stream-json",
                          "--include-partial-messages", "--verbose", "--permission-mode", "dontAsk",
                          "--thinking-display", "summarized", "--setting-sources", "", "--strict-mcp-config",
                          "--mcp-config", R"({"mcpServers":{}})", "--disable-slash-commands", "--no-chrome",
                          "--no-session-persistence"));
  auto env = recorded("env");
  auto managed_home = value_of(env, "HOME");
  ASSERT_TRUE(managed_home.has_value());
  EXPECT_THAT(*managed_home, StartsWith((runtime_dir() / "quillarbor-managed-claude-").string()));
  EXPECT_EQ(qz::testing::read_text_file(std::filesystem::path(*managed_home) / ".claude" / ".credentials.json"),
            R"({"claudeAiOauth":{"token":"t"}})");
  std::vector<std::string> names;
  for (const auto& entry : env) names.push_back(entry.substr(0, entry.find('=')));
  std::sort(names.begin(), names.end());
  // What a shell adds by itself (PWD, SHLVL, _) is not ours to check.
  std::erase_if(names, [](const std::string& name) { return name == "PWD" || name == "SHLVL" || name == "_"; });
  // Allow-listed variables that happen to be set where the test runs are inherited as well, so
  // they are added to the expectation.
  std::vector<std::string> allowed_present;
  for (auto name : kManagedEnvAllowList) {
    if (std::getenv(std::string(name).c_str()) != nullptr) allowed_present.emplace_back(name);
  }
  // QUILLARBOR_PROCESS_TREE is the tree mark every owned child carries.
  std::vector<std::string> expected = {"APPDATA", "ENABLE_TOOL_SEARCH", "HOME", "Https_Proxy", "LOCALAPPDATA",
                                       "PATH", "QUILLARBOR_APPROVAL_PORT", "QUILLARBOR_APPROVAL_TOKEN",
                                       "QUILLARBOR_MANAGED_ORCHESTRATION", "QUILLARBOR_PROCESS_TREE",
                                       "QUILLARBOR_SESSION_ID", "USERPROFILE", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                       "XDG_DATA_HOME"};
  for (auto& name : allowed_present) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  // A name can be in the fixed list and on the allow list at once, while the child's list has it
  // once. std::unique removes only neighbours, which is why the sort comes first.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  // An exact match, so an additional variable such as SOME_APP_SECRET fails the test just as a
  // missing one does.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(value_of(env, "QUILLARBOR_MANAGED_ORCHESTRATION"), "1");

  block_on(started->get()->shutdown());
  started->reset();
  EXPECT_FALSE(std::filesystem::exists(*managed_home)) << "the managed home goes with the session";
}

// Managed mode refuses to start when it cannot keep its promises, before any process or directory
// is left behind. Version 2.1.206 is one patch below the limit, and a version that cannot be read
// is refused too rather than given the benefit of the doubt.
TEST_F(ClaudeProcessTest, ManagedStartsRefuseWhatTheModeCannotHonour) {
  state->orchestration_sessions = std::make_shared<ManagedSessions>();
  auto resumed = config();
  resumed.resume_cli_session_id = "cli-1";
  struct Case {
    const char* name;
    AgentSpawnConfig config;
    std::optional<std::uint16_t> port;
    std::optional<std::string> version;
    std::string error;
  };
  const Case cases[] = {
      {"no approval server", config(), std::nullopt, std::nullopt,
       "Spawn failed: Managed Claude orchestration requires the backend approval server"},
      {"resume", resumed, 4321, std::nullopt,
       "Spawn failed: Managed Claude orchestration cannot resume an ambient CLI conversation"},
      {"old CLI", config(), 4321, "2.1.206",
       "Spawn failed: Managed orchestration requires Claude Code 2.1.207 or newer for fail-closed tool isolation; "
       "detected 2.1.206"},
      {"unreadable version", config(), 4321, "garbage",
       "Spawn failed: Managed orchestration requires a verifiable Claude Code version of at least 2.1.207"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::ScopedEnv version("FAKE_CLAUDE_VERSION", c.version);
    auto started = spawn(c.config, c.port);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(record_dir() / "args")) << "nothing was started";
  EXPECT_TRUE(std::filesystem::is_empty(runtime_dir())) << "no managed home was left behind";
}

TEST_F(ClaudeProcessTest, AppendedPromptIsInlineUpTo4096BytesElseAFile) {
  const std::size_t guidance = kAskUserQuestionGuidance.size();
  for (std::size_t total : {std::size_t{4096}, std::size_t{4097}}) {
    SCOPED_TRACE(total);
    // The arguments recorded in the first round would satisfy `recorded` at once, and the second
    // round would then check old values.
    std::filesystem::remove_all(record_dir() / "args");
    auto sized = config();
    // The prompt and the guidance are joined by two newlines, hence the minus 2. For a total of
    // 4096 the joined text is exactly 4096 bytes and stays inline; one more byte moves it to the
    // file.
    sized.system_prompt = std::string(total - guidance - 2, 'p');
    auto started = spawn(sized);
    ASSERT_THAT(started, IsOk());
    auto args = recorded("args");
    const auto expected = *sized.system_prompt + "\n\n" + std::string(kAskUserQuestionGuidance);
    if (total == 4096) {
      EXPECT_EQ(after(args, "--append-system-prompt"), expected);
    } else {
      auto file = after(args, "--append-system-prompt-file");
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(*file, (root.path() / "qhome" / "rorarazivo-sessions" / kSession / "claude-append-system-prompt.md")
                           .string());
      EXPECT_EQ(qz::testing::read_text_file(*file), expected);
    }
    block_on(started->get()->shutdown());
  }
  // A file that cannot be written falls back to the inline flag; the warning
  // gives the system's reason.
  const auto place = root.path() / "qhome" / "rorarazivo-sessions" / kSession / "claude-append-system-prompt.md";
  std::filesystem::remove(place);
  // A directory in the file's place makes the write fail for root as well, which taking away
  // permissions would not.
  std::filesystem::create_directories(place);
  std::filesystem::remove_all(record_dir() / "args");
  log::testing::CaptureLogs logs(log::Level::kWarn);
  auto long_prompt = config();
  // The prompt alone has 4096 bytes, so with the separator and the guidance it is over the limit
  // and the file is tried first.
  long_prompt.system_prompt = std::string(4096, 'p');
  auto started = spawn(long_prompt);
  ASSERT_THAT(started, IsOk());
  EXPECT_EQ(after(recorded("args"), "--append-system-prompt"),
            *long_prompt.system_prompt + "\n\n" + std::string(kAskUserQuestionGuidance));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "Failed to write append-system-prompt file (Is a directory (os error "
                                               "21)); falling back to inline flag"))
      << ::testing::PrintToString(logs.messages());
  block_on(started->get()->shutdown());
}

TEST_F(ClaudeProcessTest, EventsArriveInOrderAndControlRepliesFindTheirRequestsOutOfOrder) {
  qz::testing::ScopedEnv reorder("FAKE_CLAUDE_REORDER", "1");
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  auto& session = **started;
  EXPECT_TRUE(session.is_running());
  // Quotes and a newline have to be escaped on the way, because the CLI reads its input as JSON,
  // one message to a line.
  ASSERT_THAT(block_on(session.send_prompt("say \"hi\"\n")), IsOk());
  ASSERT_TRUE(interface->wait_for("\"type\":\"turn_complete\"").has_value());

  ASSERT_THAT(block_on(session.interrupt()), IsOk());
  auto init_id = block_on(session.send_control_request(control_request::Initialize{}));
  ASSERT_THAT(init_id, IsOk());
  EXPECT_THAT(*init_id, StartsWith("req_"));
  EXPECT_TRUE(interface->wait_for("\"type\":\"interrupt_result\"").has_value());
  EXPECT_TRUE(interface->wait_for("\"type\":\"capabilities_discovered\"").has_value());
  // Each reply must remove its own request. An entry left here would mean that a reply was not
  // matched.
  EXPECT_TRUE(state->pending_control_requests.lock()->empty());

  // The interface saw the turn in the CLI's order.
  std::vector<std::string> kinds;
  for (const auto& event : interface->snapshot()) {
    auto at = event.find("\"type\":\"");
    // The searched text is eight characters long, so the value starts at `at + 8` and runs to the
    // next quote.
    kinds.push_back(event.substr(at + 8, event.find('"', at + 8) - at - 8));
  }
  // A kind that was not seen gets the index past the end. A missing `session_init` or
  // `text_complete` therefore fails its comparison with the later kind; `turn_complete` and
  // `interrupt_result` were already waited for above.
  auto position = [&](const std::string& kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
  EXPECT_LT(position("session_init"), position("text_complete"));
  EXPECT_LT(position("text_complete"), position("turn_complete"));
  EXPECT_LT(position("turn_complete"), position("interrupt_result"));
  block_on(session.shutdown());
}

TEST_F(ClaudeProcessTest, AnExitIsReportedAfterTheSettleDelayWithTheStderrTail) {
  qz::testing::ScopedEnv exit_code("FAKE_CLAUDE_EXIT", "3");
  qz::testing::ScopedEnv lines("FAKE_CLAUDE_STDERR_LINES", "25");
  timings.settle_delay = std::chrono::milliseconds(2000);
  // The exit report changes the status of an existing record, so there has to be one for the check
  // on `kIdle` below.
  state->live_sessions.lock()->emplace(kSession, LiveSessionRecord{"/p", std::nullopt, std::nullopt});
  // Taken before the spawn and so before the exit, which means the measured time cannot be shorter
  // than the settle delay.
  const auto before = std::chrono::steady_clock::now();
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(exited.has_value());
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  std::string tail;
  for (int i = 6; i <= 25; ++i) tail += (i > 6 ? "\\n" : "") + std::string("stderr line ") + std::to_string(i);
  // The match ends right before the value of `elapsed_ms`, which differs from run to run.
  // Everything up to there is exact, including the event name and the blank before the payload.
  EXPECT_THAT(*exited, StartsWith(std::string("claude-chat-") + kSession +
                                  R"( {"type":"process_exited","session_id":")" + kSession +
                                  R"(","exit_code":3,"stderr_tail":")" + tail + R"(","elapsed_ms":)"));
  EXPECT_EQ(state->live_sessions.lock()->at(kSession).status, LiveSessionStatus::kIdle);
  EXPECT_FALSE((*started)->is_running());

  // The stdin writer has ended with the process.
  auto sent = block_on((*started)->send_prompt("late"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().display(), "Send failed: Failed to send message: channel closed");
  EXPECT_EQ(ownership_records(), 0U) << "the record of a process that ended is settled";
}

// The types of the session's chat events in order, each "type" or
// "type:text" for the error of a process_error and the stop reason of a
// turn_complete.
std::vector<std::string> chat_closings(const std::vector<std::string>& events) {
  std::vector<std::string> closings;
  for (const auto& event : events) {
    const auto at = event.find("\"type\":\"");
    if (at == std::string::npos) continue;
    std::string type = event.substr(at + 8, event.find('"', at + 8) - at - 8);
    const char* detail = type == "process_error" ? "\"error\":\"" : type == "turn_complete" ? "\"stop_reason\":\"" : nullptr;
    if (type != "process_error" && type != "turn_complete" && type != "process_exited") continue;
    if (detail != nullptr) {
      const auto value = event.find(detail);
      const auto start = value + std::string_view(detail).size();
      // If the detail is missing, `value` is npos and `start` has wrapped round, but then it is
      // not used and the entry reads `process_error:?` or `turn_complete:?`. A `process_exited`
      // has no detail and stays a bare word.
      type += ":" + (value == std::string::npos ? std::string("?") : event.substr(start, event.find('"', start) - start));
    }
    closings.push_back(std::move(type));
  }
  return closings;
}

// A CLI that dies during a turn is reported once, by process_exited with its
// exit code and its stderr tail as written (colours included): no
// process_error or turn completion of the core's own; a prompt afterwards
// fails.
TEST_F(ClaudeProcessTest, ADeathDuringATurnIsReportedOnceByItsExit) {
  qz::testing::ScopedEnv dies("FAKE_CLAUDE_EXIT_ON_PROMPT", "1");
  qz::testing::ScopedEnv said("FAKE_CLAUDE_STDERR_TEXT", "\x1b[31mError:\x1b[0m rate service \x1b[1munreachable\x1b[0m");
  state->live_sessions.lock()->emplace(kSession, LiveSessionRecord{"/p", std::nullopt, std::nullopt});
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  ASSERT_THAT(block_on((*started)->send_prompt("hello")), IsOk());
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  EXPECT_THAT(*exited, HasSubstr(R"("exit_code":1,"stderr_tail":"\u001b[31mError:\u001b[0m rate service )"
                                 R"(\u001b[1munreachable\u001b[0m",)"));
  EXPECT_EQ(chat_closings(interface->snapshot()), (std::vector<std::string>{"process_exited"}));
  EXPECT_EQ(state->live_sessions.lock()->at(kSession).status, LiveSessionStatus::kIdle);
  EXPECT_FALSE((*started)->is_running());
  EXPECT_FALSE(block_on((*started)->send_prompt("again")).has_value());
}

// An exit turns a live session idle, but one that was already closed must keep that status. When
// nothing was written to stderr the tail is null and not an empty string.
TEST_F(ClaudeProcessTest, AClosedSessionStaysClosedAndASilentExitHasANullTail) {
  qz::testing::ScopedEnv exit_code("FAKE_CLAUDE_EXIT", "0");
  LiveSessionRecord closed{"/p", std::nullopt, std::nullopt};
  closed.status = LiveSessionStatus::kClosed;
  state->live_sessions.lock()->emplace(kSession, closed);
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  EXPECT_THAT(*exited, HasSubstr(R"("exit_code":0,"stderr_tail":null,)"));
  EXPECT_EQ(state->live_sessions.lock()->at(kSession).status, LiveSessionStatus::kClosed);
}

TEST_F(ClaudeProcessTest, ShutdownProvesTheTreeGoneAndNoExitIsReported) {
  qz::testing::ScopedEnv child("FAKE_CLAUDE_CHILD", "1");
  // A CLI that ignores the request to terminate cannot be ended by asking alone, so the shutdown
  // has to go further before it can succeed.
  qz::testing::ScopedEnv stubborn("FAKE_CLAUDE_IGNORE_TERM", "1");
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  (void)recorded("grandchild");
  // The call above serves only to wait for the file. The pid is read from the whole text here,
  // because `recorded` returns just the parts closed by a NUL.
  const auto grandchild = std::stoi(qz::testing::read_text_file(record_dir() / "grandchild"));
  EXPECT_EQ(ownership_records(), 1U);
  auto proof = (*started)->prepare_abort_safe_shutdown();
  ASSERT_THAT(proof, IsOk());
  // The prepared shutdown is an awaitable, which can only be moved, and it runs once it is awaited
  // here.
  ASSERT_THAT(block_on(std::move(*proof)), IsOk());
  EXPECT_FALSE((*started)->is_running());
  EXPECT_TRUE(has_ended(grandchild)) << "the grandchild went with the tree";
  EXPECT_EQ(ownership_records(), 0U);
  started->reset();
  // The absence of an event cannot be waited for. The pause is longer than the fixture's settle
  // delay of 100 ms, so a report that was under way would have arrived by the count below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(interface->count("process_exited"), 0U);
}

// The killed CLI is an end the monitor reports, not an orphan it has to end.
TEST_F(ClaudeProcessTest, DroppingTheSessionKillsTheProcessAndTheMonitorReportsIt) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  // Waits until the script has run far enough to write its arguments, so the kill meets a running
  // CLI.
  recorded("args");
  // Has to be read before the reset, which destroys the session and its parts.
  const auto pid = (*started)->parts().registration->child.pid;
  started->reset();
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  // A process ended by a signal has no exit code, hence null.
  EXPECT_THAT(*exited, HasSubstr(R"("exit_code":null)"));
  EXPECT_TRUE(has_ended(static_cast<pid_t>(pid)));
  EXPECT_FALSE(logs.contains(log::Level::kWarn, "terminating orphaned CLI"));
}

TEST_F(ClaudeProcessTest, AnOrphanedProcessIsEndedByTheMonitor) {
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  recorded("args");
  // The session's handle is lost without its safety net: only the monitor
  // remains to notice.
  std::unique_ptr<ClaudeAgentSession> lost = std::move(*started);
  const_cast<ClaudeProcessParts&>(lost->parts()).presence.reset();
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  // `lost` is still alive at this point, so its destructor cannot be what ended the process. The
  // null code again stands for an end by a signal.
  EXPECT_THAT(*exited, HasSubstr(R"("exit_code":null)"));
  EXPECT_EQ(ownership_records(), 0U);
  EXPECT_FALSE(lost->is_running());
}

// A program that cannot be executed is an error of the start itself, not a later exit event, and
// no ownership record may remain for a process that never ran.
TEST_F(ClaudeProcessTest, ABinaryThatCannotRunFailsTheStartAndLeavesNoRecord) {
  auto started = spawn(config(), std::nullopt, (root.path() / "missing-claude").string());
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().display(), StartsWith("Spawn failed: Claude CLI error: Failed to spawn: "));
  EXPECT_EQ(ownership_records(), 0U);
}

TEST_F(ClaudeProcessTest, TheClaudeAdapterStartsSessionsAndAnAgentThatEndsAtOnceReportsItsExit) {
  // The start goes through the adapter and not through the fixture's `spawn`, so the fixed PATH
  // option is not in play and the variable itself is set.
  qz::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  auto handle = block_on(adapter_for(AgentId::kClaudeCode)->start_session(app, fake_cli(), std::nullopt, config()));
  ASSERT_THAT(handle, IsOk());
  EXPECT_EQ((*handle)->agent_id(), AgentId::kClaudeCode);
  EXPECT_EQ((*handle)->session_id(), kSession);
  EXPECT_TRUE((*handle)->is_running());
  auto refused = block_on((*handle)->send_tool_result("r", false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Capability not supported by ClaudeCode: send_tool_result (Claude uses the PreToolUse approval server)");
  block_on((*handle)->shutdown());
  EXPECT_FALSE((*handle)->is_running());

  // A CLI that ends as soon as it runs is started all the same; its exit
  // monitor reports the end with what it wrote, and settles its record.
  {
    qz::testing::ScopedEnv refuses("FAKE_CLAUDE_EXIT", "1");
    qz::testing::ScopedEnv lines("FAKE_CLAUDE_STDERR_LINES", "1");
    qz::testing::ScopedEnv said("FAKE_CLAUDE_STDERR_TEXT",
                                "--dangerously-skip-permissions cannot be used with root/sudo privileges");
    // The session before this one was shut down, which reports no exit, so the `process_exited`
    // found below belongs to this start.
    auto ended = block_on(adapter_for(AgentId::kClaudeCode)->start_session(app, fake_cli(), std::nullopt, config()));
    ASSERT_THAT(ended, IsOk());
    auto exited = interface->wait_for("\"type\":\"process_exited\"");
    ASSERT_TRUE(exited.has_value());
    EXPECT_THAT(*exited, HasSubstr(R"("exit_code":1,"stderr_tail":"stderr line 1\n--dangerously-skip-permissions )"
                                   R"(cannot be used with root/sudo privileges")"));
    EXPECT_EQ(ownership_records(), 0U);
  }

  // An ACP agent that ends before answering: its handshake fails.
  auto opencode = block_on(adapter_for(AgentId::kOpenCode)->start_session(app, "/bin/true", std::nullopt, config()));
  ASSERT_FALSE(opencode.has_value());
  EXPECT_THAT(opencode.error().display(), StartsWith("Protocol error: initialize failed: "));
}

TEST_F(ClaudeProcessTest, OutputThatNeverParsesGivesOneNotice) {
  // Twelve bad lines are well beyond the five in a row that raise the notice, so a notice for each
  // further bad line or each further group of five would show up in the count.
  qz::testing::ScopedEnv garbage("FAKE_CLAUDE_GARBAGE", "12");
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  auto notice = interface->wait_for("\"type\":\"process_error\"");
  ASSERT_TRUE(notice.has_value());
  EXPECT_THAT(*notice, HasSubstr("The Claude Code CLI is producing output we cannot parse (5 consecutive"));
  EXPECT_THAT(*notice, HasSubstr("(Re-check \xE2\x86\x92 Update)"));
  // A full turn after the notice shows that unreadable output does not end the session.
  ASSERT_THAT(block_on((*started)->send_prompt("hello")), IsOk());
  ASSERT_TRUE(interface->wait_for("\"type\":\"turn_complete\"").has_value());
  EXPECT_EQ(interface->count("\"type\":\"process_error\""), 1U);
  block_on((*started)->shutdown());
}

// A stdout line over the limit (64 MiB) is skipped: the session goes on,
// its turn still completes, and the interface is told once.
TEST_F(ClaudeProcessTest, AnOverLongLineIsSkippedWithOneNotice) {
  // One byte over the limit is the shortest line that has to be skipped.
  qz::testing::ScopedEnv huge("FAKE_CLAUDE_HUGE_LINE", std::to_string(rpc::kMaxAgentLineBytes + 1));
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  ASSERT_THAT(block_on((*started)->send_prompt("hello")), IsOk());
  ASSERT_TRUE(interface->wait_for("\"type\":\"turn_complete\"").has_value());
  auto notice = interface->wait_for("\"type\":\"process_error\"");
  ASSERT_TRUE(notice.has_value());
  EXPECT_THAT(*notice, HasSubstr("The Claude Code CLI is producing output we cannot parse (an output line longer "
                                 "than 64 MiB was skipped)."));
  EXPECT_EQ(interface->count("\"type\":\"process_error\""), 1U);
  block_on((*started)->shutdown());
}

// A stderr line of 48 MiB before the exit: the exit is reported with a tail
// of a few KiB (the line's head, then the last lines), well inside what one
// event may carry.
TEST_F(ClaudeProcessTest, AHugeStderrLineLeavesASmallTailInTheExitReport) {
  qz::testing::ScopedEnv exit_code("FAKE_CLAUDE_EXIT", "2");
  qz::testing::ScopedEnv huge("FAKE_CLAUDE_HUGE_STDERR", std::to_string(48 << 20));
  qz::testing::ScopedEnv lines("FAKE_CLAUDE_STDERR_LINES", "2");
  auto started = spawn(config());
  ASSERT_THAT(started, IsOk());
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  // The bound covers the whole event, not just the tail.
  EXPECT_LT(exited->size(), std::size_t{8192});
  EXPECT_THAT(*exited, HasSubstr(R"("exit_code":2,"stderr_tail":"xxxx)"));
  // The three bytes are an ellipsis in UTF-8, which marks where the long line was cut. The last
  // lines follow in full, and the closing quote and comma show that nothing comes after them.
  EXPECT_THAT(*exited, HasSubstr("x\xE2\x80\xA6\\nstderr line 1\\nstderr line 2\","));
}

// An interface that takes its time over each event and counts the text
// deltas it was given.
class SlowInterface final : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view, const std::string& payload_json) override {
    // Over 3000 deltas this adds up to at least 150 ms, so delivery falls behind the script that
    // writes them.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (payload_json.find("\"type\":\"text_delta\"") != std::string::npos) text_deltas.fetch_add(1);
  }
  // Atomic because the runtime's threads count while the test thread reads.
  std::atomic<std::size_t> text_deltas{0};
};

// A CLI that wrote a burst of output is stopped while much of it still
// waits to be routed: once the shutdown has proven the tree gone, it returns
// only after the output task routed the last of those lines.
TEST_F(ClaudeProcessTest, AShutdownReturnsAfterTheLastOutputWasRouted) {
  constexpr int kLines = 3000;
  auto slow = std::make_shared<SlowInterface>();
  app.set_event_sink(slow);
  const auto cli = root.path() / "bursting-claude";
  {
    // The inner block closes the file before the spawn: its text has to be flushed, and Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream script(cli);
    // The script answers `--version`, writes its burst, and creates `ready` only after the last
    // line. The endless loop keeps it running, so its end comes from the shutdown and not from the
    // script.
    script << "#!/bin/sh\n"
              "if [ \"$1\" = \"--version\" ]; then echo '2.1.207 (Claude Code)'; exit 0; fi\n"
              "line='{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,"
              "\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}}'\n"
              "i=0; while [ $i -lt " << kLines << " ]; do echo \"$line\"; i=$((i+1)); done\n"
              "echo ready > \"$FAKE_CLAUDE_RECORD/ready\"\n"
              "while :; do sleep 1 & wait $!; done\n";
  }
  std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
  // The script gets the directory for its `ready` file from this variable, so it must be set
  // before the spawn.
  qz::testing::ScopedEnv record{"FAKE_CLAUDE_RECORD", record_dir().string()};
  auto started = spawn(config(), std::nullopt, cli.string());
  ASSERT_THAT(started, IsOk());
  // The last lines are in the pipe, not yet routed: the interface is slow.
  const auto ready_by = std::chrono::steady_clock::now() + kEventWait;
  while (!std::filesystem::exists(record_dir() / "ready") && std::chrono::steady_clock::now() < ready_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  block_on(started->get()->shutdown());
  // A lower count would mean that the shutdown returned while lines were still waiting.
  EXPECT_EQ(slow->text_deltas.load(), static_cast<std::size_t>(kLines));
}

}  // namespace claude_process_test
}  // namespace qz::agents::claude_code
