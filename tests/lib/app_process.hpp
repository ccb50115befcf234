#pragma once
// Runs the real quillarbor executable as a child process inside a sandbox of
// its own: HOME, XDG_STATE_HOME and (unless a test says otherwise)
// QUILLARBOR_APP_DATA_DIR point into a fresh temporary folder, and standard
// output and error go to files there. In the ThreadSanitizer build the child
// runs under the test's own TSAN_OPTIONS, and a report it writes fails the
// test that started it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "support/bridge_test_client.hpp"
#include "support/process_wait.hpp"
#include "support/sanitizer_build.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {

using qz::testing::read_text_file;

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class AppSandbox {
 public:
  AppSandbox() {
    env_["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env_["HOME"] = (root() / "home").string();
    env_["XDG_STATE_HOME"] = (root() / "state").string();
    env_["QUILLARBOR_APP_DATA_DIR"] = data_dir().string();
    // The suite's suppressions and halt_on_error: without them a child's
    // report would only land in its stderr file, and a run that stops the
    // child itself would never look there.
    if (const char* options = std::getenv("TSAN_OPTIONS"); options != nullptr) env_["TSAN_OPTIONS"] = options;
    std::filesystem::create_directories(root() / "home");
  }
  [[nodiscard]] const std::filesystem::path& root() const { return root_dir_.path(); }
  [[nodiscard]] std::filesystem::path data_dir() const { return root() / "data"; }
  // Where the core writes its log: below the data folder when it is
  // overridden, else in the state folder.
  [[nodiscard]] std::filesystem::path log_file() const {
    if (auto data = env_.find("QUILLARBOR_APP_DATA_DIR"); data != env_.end() && !data->second.empty()) {
      return std::filesystem::path(data->second) / "state" / "quillarbor.log";
    }
    return root() / "state" / "quillarbor" / "quillarbor.log";
  }
  [[nodiscard]] std::filesystem::path database() const { return data_dir() / "quillarbor.db"; }

  // Sets (or with nullopt removes) a variable of the child's environment.
  void set_env(const std::string& name, std::optional<std::string> value) {
    if (value) {
      env_[name] = *value;
    } else {
      env_.erase(name);
    }
  }
  [[nodiscard]] const std::map<std::string, std::string>& env() const { return env_; }

  // Points every proxy variable at a closed loopback port (loopback itself
  // exempt), so nothing the child starts reaches past loopback.
  void close_proxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      set_env(name, std::string(kNowhere));
    }
    set_env("NO_PROXY", "127.0.0.1,localhost");
  }
  // A loopback address where nothing listens.
  static constexpr std::string_view kNowhere = "http://127.0.0.1:9";

 private:
  qz::testing::ScopedTempDir root_dir_;
  std::map<std::string, std::string> env_;
};

class AppProcess {
 public:
  // Starts the executable with `args` after the program path. Descriptors
  // without FD_CLOEXEC (a barrier pipe) are inherited.
  // Runs in the sandbox's root folder.
  AppProcess(const AppSandbox& sandbox, const std::vector<std::string>& args) : sandbox_(sandbox) {
    static int counter = 0;
    const int run = ++counter;
    stdout_path_ = sandbox.root() / ("stdout-" + std::to_string(run) + ".txt");
    stderr_path_ = sandbox.root() / ("stderr-" + std::to_string(run) + ".txt");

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
    // The child works in the sandbox, so whatever it writes stays there.
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.root().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      ADD_FAILURE() << "cannot start " << QZ_QUILLARBOR_EXE << ": " << std::strerror(error);
      pid_ = -1;
    }
  }

  ~AppProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // A race found in the child is a fault of the code under test, however
    // the test went on: also when the child was killed after the report.
    if (qz::testing::kThreadSanitizerBuild && pid_ > 0) {
      const std::string err = stderr_text();
      if (err.find("ThreadSanitizer") != std::string::npos) ADD_FAILURE() << "the core reported:\n" << err;
    }
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  void send_signal(int signal) const { ::kill(pid_, signal); }

  // The exit code (128 + signal for a signal death); a process still running
  // after `timeout` is killed and the test fails.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (exit_code_) return *exit_code_;
    if (!qz::testing::wait_for_process_end(pid_, timeout)) {
      ADD_FAILURE() << "quillarbor still running after " << timeout.count() << " ms; killing it";
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_code_;
  }

  [[nodiscard]] std::string stderr_text() const { return read_text_file(stderr_path_); }
  [[nodiscard]] std::string stdout_text() const { return read_text_file(stdout_path_); }

  // Waits until the shell bridge has written shell-bridge.json for this
  // process; returns its port and token, or nullopt (with a test failure).
  struct Bridge {
    std::uint16_t port = 0;
    std::string token;
  };
  std::optional<Bridge> wait_for_bridge(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto info = sandbox_.data_dir() / "shell-bridge.json";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    qz::testing::FolderWatch watch(sandbox_.data_dir());
    const qz::testing::TestFd pidfd = qz::testing::open_pidfd(pid_);
    for (;;) {
      auto parsed = json::parse(read_text_file(info));
      if (parsed.has_value()) {
        const json::Value* pid = parsed->find("pid");
        if (pid != nullptr && pid->as_i64() == pid_) {
          Bridge bridge{static_cast<std::uint16_t>(*parsed->find("port")->as_u64()),
                        *parsed->find("token")->as_string()};
          if (wait_until_built(bridge)) return bridge;
        }
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ADD_FAILURE() << "quillarbor ended with " << *exit_code_ << " before its bridge was up: " << stderr_text();
        return std::nullopt;
      }
      // Woken by a write into the data folder or by the process's end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!qz::testing::wait_readable({watch.fd(), pidfd.get()}, left)) break;
      watch.drain();
    }
    ADD_FAILURE() << "no shell-bridge.json after " << timeout.count() << " ms";
    return std::nullopt;
  }

  // Waits until the core's log after byte `from` holds `line`, woken by each
  // write to the log or by the core's end; the limit only ends a hang. The
  // log after `from`, with a test failure when `line` never came.
  std::string wait_for_log(const std::string& line, std::uintmax_t from = 0,
                           std::chrono::milliseconds hang_limit = std::chrono::minutes(3)) {
    const qz::testing::TestFd changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ::inotify_add_watch(changes.get(), sandbox_.log_file().c_str(), IN_MODIFY);
    const qz::testing::TestFd ended = qz::testing::open_pidfd(pid_);
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    for (;;) {
      // Read after the watch is set, so a write before it is seen here; a
      // core that had ended before the read has written all it will.
      pollfd end_check{ended.get(), POLLIN, 0};
      const bool gone = ::poll(&end_check, 1, 0) == 1;
      const std::string log = read_text_file(sandbox_.log_file());
      const std::string written = from < log.size() ? log.substr(from) : std::string();
      if (written.find(line) != std::string::npos) return written;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (gone || left.count() <= 0 || !qz::testing::wait_readable({changes.get(), ended.get()}, left)) {
        ADD_FAILURE() << "no \"" << line << "\" in the log; core said:\n" << stderr_text();
        return written;
      }
      char buffer[4096];
      while (::read(changes.get(), buffer, sizeof buffer) > 0) {
      }
    }
  }

  // The bridge serves while the application is still being built; any
  // request but the start-up calls waits until it is. False when the
  // connection ended first (the start-up failed).
  static bool wait_until_built(const Bridge& bridge) {
    qz::testing::TestHttpConnection connection(bridge.port, 60);
    return connection.request(boost::beast::http::verb::get, "/windows", {},
                              {{"Authorization", "Bearer " + bridge.token}})
               .status == 200;
  }

  // Invokes `command` through the bridge with `arguments` (a JSON object),
  // waiting up to `read_timeout_seconds` for its answer.
  static qz::testing::HttpReply invoke(const Bridge& bridge, const std::string& command,
                                       const std::string& arguments = "{}", int read_timeout_seconds = 10) {
    qz::testing::TestHttpConnection connection(bridge.port, read_timeout_seconds);
    return connection.request(boost::beast::http::verb::post, "/ipc/" + command, arguments,
                              {{"Authorization", "Bearer " + bridge.token}, {"Content-Type", "application/json"}});
  }

 private:
  const AppSandbox& sandbox_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
};

}  // namespace qz::lib::testing
