// The command-gate helper mode of the real executable: argument checks in
// their order, the attach barrier, the shell's exit code and its output as
// the parent reads it.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <csignal>

#include "lib/app_process.hpp"
#include "orchestration/gates/gate_output_reader.hpp"

namespace qz::lib::testing {
namespace {

constexpr const char* kFlag = "--quillarbor-command-gate-helper-v1";

// A pipe whose read end the helper inherits as its attach barrier.
class BarrierPipe {
 public:
  BarrierPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_ = fds[0];
    write_end_ = fds[1];
    ::fcntl(read_end_, F_SETFD, 0);  // inherited by the helper
  }
  ~BarrierPipe() {
    close_read_end();
    close_write_end();
  }
  [[nodiscard]] std::string name() const { return "fd:" + std::to_string(read_end_); }
  void signal() const { EXPECT_EQ(::write(write_end_, "1", 1), 1); }
  void close_read_end() {
    if (read_end_ >= 0) ::close(std::exchange(read_end_, -1));
  }
  void close_write_end() {
    if (write_end_ >= 0) ::close(std::exchange(write_end_, -1));
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// The helper must never reach the user's folders, whatever it was asked.
void expect_no_user_data_touched(const AppSandbox& sandbox) {
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "home" / ".local"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "state"));
}

// Catches checks run in the wrong order, a command run despite bad
// arguments, and texts that differ from the fixed ones.
TEST(GateHelperMode, ArgumentChecksRunInOrderAndExitWith125) {
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  const std::string marker_command = "touch ran-anyway";  // in the sandbox, checked below
  const std::vector<Case> cases = {
      {{kFlag}, "Quillarbor command gate helper is missing its attach barrier name\n"},
      {{kFlag, "fd:3"}, "Quillarbor command gate helper is missing its command\n"},
      {{kFlag, "\xff\xfe", marker_command}, "Quillarbor command gate helper is missing its attach barrier name\n"},
      {{kFlag, "fd:3", "exit \xc3"}, "Quillarbor command gate helper is missing its command\n"},
      {{kFlag, "fd:3", marker_command, ""}, "Quillarbor command gate helper received unexpected arguments\n"},
      {{kFlag, "fd:3", marker_command, "x", "y"}, "Quillarbor command gate helper received unexpected arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AppSandbox sandbox;
    AppProcess helper(sandbox, c.args);
    EXPECT_EQ(helper.wait(), 125);
    EXPECT_EQ(helper.stderr_text(), c.stderr_text);
    EXPECT_EQ(helper.stdout_text(), "");
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "ran-anyway"));
    expect_no_user_data_touched(sandbox);
  }
}

// Catches a helper that starts the shell before its parent attached it, or
// that loses the shell's exit code or the command's exact text.
TEST(GateHelperMode, RunsTheCommandAfterTheBarrierAndExitsWithItsCode) {
  struct Case {
    std::string command;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"exit 7", 7},
      {"exit 0", 0},
      {"exit 124", 124},
      {"printf '%s|%s' \"two words\" 'it'\"'\"'s' > out.txt", 0},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AppSandbox sandbox;
    BarrierPipe barrier;
    auto out_file = sandbox.root() / "out.txt";
    AppProcess helper(sandbox, {kFlag, barrier.name(), c.command});
    barrier.close_read_end();
    barrier.signal();
    EXPECT_EQ(helper.wait(), c.exit_code);
    EXPECT_EQ(helper.stderr_text(), "");
    if (c.command.starts_with("printf")) {
      EXPECT_EQ(read_text_file(out_file), "two words|it's");
    }
    expect_no_user_data_touched(sandbox);
  }
}

// Catches a helper that treats a vanished parent or a bad barrier name as an
// attach and runs the command anyway.
TEST(GateHelperMode, BarrierFailuresExitWith125WithoutRunningTheCommand) {
  {
    SCOPED_TRACE("parent closed the barrier without signalling");
    AppSandbox sandbox;
    BarrierPipe barrier;
    AppProcess helper(sandbox, {kFlag, barrier.name(), "exit 0"});
    barrier.close_read_end();
    barrier.close_write_end();
    EXPECT_EQ(helper.wait(), 125);
    EXPECT_THAT(helper.stderr_text(),
                ::testing::StartsWith("Command gate attach barrier wait failed with status "));
  }
  for (std::string name : {"fd:987", "event:abc", "fd:", "fd:-1"}) {
    SCOPED_TRACE(name);
    AppSandbox sandbox;
    AppProcess helper(sandbox, {kFlag, name, "exit 0"});
    EXPECT_EQ(helper.wait(), 125);
    EXPECT_THAT(helper.stderr_text(), ::testing::StartsWith("Cannot open command gate attach barrier: "));
  }
}

// Catches a helper that waits forever (or not at all) for a parent that
// never attaches it. Takes the full 15 s safety wait.
TEST(GateHelperMode, BarrierNeverSignalledExitsWith124After15Seconds) {
  AppSandbox sandbox;
  BarrierPipe barrier;
  const auto started = std::chrono::steady_clock::now();
  AppProcess helper(sandbox, {kFlag, barrier.name(), "touch should-not-run"});
  barrier.close_read_end();
  EXPECT_EQ(helper.wait(std::chrono::seconds(60)), 124);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(14'900));
  EXPECT_EQ(helper.stderr_text(), "Command gate parent did not attach the helper before the safety timeout\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "should-not-run"));
}

// The helper with both outputs on pipes, started the way the orchestration
// engine starts it: `fd` keeps the barrier's read end, the pipes' write ends
// become standard output and error.
pid_t spawn_gate_helper_with_pipes(const AppSandbox& sandbox, const std::vector<std::string>& args, int out_fd,
                                   int err_fd) {
  std::vector<std::string> argv_text{QZ_QUILLARBOR_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : sandbox.env()) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, sandbox.root().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Catches gate output lost, unbounded or blocking the gate on its way to the
// parent: both pipes are read to their end at once, stdout cut at the cap.
TEST(GateHelperMode, ParentReadsBothOutputsCapped) {
  AppSandbox sandbox;
  BarrierPipe barrier;
  int out_pipe[2];
  int err_pipe[2];
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  const pid_t helper = spawn_gate_helper_with_pipes(
      sandbox, {kFlag, barrier.name(), "head -c 5000000 /dev/zero; echo 'gate failed' >&2; exit 4"}, out_pipe[1],
      err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  barrier.close_read_end();
  barrier.signal();

  std::optional<Result<std::string, IoError>> out;
  std::optional<Result<std::string, IoError>> err;
  boost::asio::io_context io;
  auto read_into = [](fs::UniqueFd pipe, std::optional<Result<std::string, IoError>>& into)
      -> boost::asio::awaitable<void> { into = co_await orchestration::read_gate_output_capped(std::move(pipe)); };
  boost::asio::co_spawn(io, read_into(fs::UniqueFd(out_pipe[0]), out), boost::asio::detached);
  boost::asio::co_spawn(io, read_into(fs::UniqueFd(err_pipe[0]), err), boost::asio::detached);
  io.run();

  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  ASSERT_TRUE(out && out->has_value());
  ASSERT_TRUE(err && err->has_value());
  EXPECT_TRUE(**out == std::string(2'097'103, '\0') + "\n...[output truncated by Quillarbor command gate]");
  EXPECT_EQ(**err, "gate failed\n");
}

// Catches a flag matched loosely (case, prefix, `=` form, wrong position):
// each of these must start the application instead.
TEST(GateHelperMode, AnythingButTheExactFlagFirstStartsTheApplication) {
  const std::vector<std::vector<std::string>> cases = {
      {"--Quillarbor-Command-Gate-Helper-V1", "fd:3", "exit 0"},
      {"--quillarbor-command-gate-helper-v1=", "fd:3", "exit 0"},
      {"--quillarbor-command-gate-helper-v", "fd:3", "exit 0"},
      {"other", kFlag, "fd:3", "exit 0"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    AppSandbox sandbox;
    AppProcess app(sandbox, args);
    ASSERT_TRUE(app.wait_for_bridge().has_value());
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
  }
}

}  // namespace
}  // namespace qz::lib::testing
