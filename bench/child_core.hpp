#pragma once
// The real core executable started as a child process in a sandbox of its own
// (home, state and data folders in a fresh temp folder) and asked through its
// shell bridge, for benchmarks that measure the program from the outside.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"
#include "support/text_file.hpp"

namespace qz::bench {

// The folder of the running benchmark program (<build>/bench).
inline std::filesystem::path bench_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// The core next to the build's bench folder (<build>/src/quillarbor), unless
// QZ_QUILLARBOR_EXE names it.
inline std::filesystem::path core_executable() {
  if (const char* path = std::getenv("QZ_QUILLARBOR_EXE"); path != nullptr && *path != '\0') return path;
  return bench_folder().parent_path() / "src" / "quillarbor";
}

// A fresh temp folder named after `prefix`, removed at the end, and the
// environment a child started in it gets: its own home, state and data
// folders and a plain PATH.
struct CoreSandbox {
  explicit CoreSandbox(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "home");
    env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (root / "home").string(),
           "XDG_STATE_HOME=" + (root / "state").string(), "QUILLARBOR_APP_DATA_DIR=" + (root / "data").string()};
  }
  ~CoreSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  CoreSandbox(const CoreSandbox&) = delete;
  CoreSandbox& operator=(const CoreSandbox&) = delete;
  std::filesystem::path root;
  std::vector<std::string> env;
};

// Starts args[0] with `args` and the sandbox's environment, all three
// standard streams on /dev/null; the child's pid, or -1.
inline pid_t start_child(const CoreSandbox& sandbox, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = sandbox.env;
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Whether `ready` came true within `limit`, asked every 50 ms: for a start,
// which is not what a benchmark measures.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// SIGTERM, then reaped.
inline void stop_child(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Where a started core's shell bridge listens (its shell-bridge.json).
struct BridgeInfo {
  int port = 0;
  std::string token;
};

// Sends `head` (and `body`) on a new connection to the bridge, with its
// Host and token, and reads to the end; true when answered with 200.
inline bool exchange_with_bridge(const BridgeInfo& bridge, const std::string& head, std::string_view body = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(bridge.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    std::string request = head + "\r\nHost: 127.0.0.1:" + std::to_string(bridge.port) +
                          "\r\nAuthorization: Bearer " + bridge.token + "\r\nConnection: close\r\n\r\n" +
                          std::string(body);
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      std::string response;
      char buffer[1024];
      ssize_t got = 0;
      while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) response.append(buffer, static_cast<std::size_t>(got));
      ok = response.starts_with("HTTP/1.1 200");
    }
  }
  ::close(fd);
  return ok;
}

// The bridge of the core `pid` started in `sandbox`, once its whole start is
// done (its window list answers); nothing before that.
inline std::optional<BridgeInfo> ready_core_bridge(const CoreSandbox& sandbox, pid_t pid) {
  auto parsed = json::parse(testing::read_text_file(sandbox.root / "data" / "shell-bridge.json"));
  if (!parsed.has_value() || parsed->find("pid") == nullptr || parsed->find("pid")->as_i64() != pid) {
    return std::nullopt;
  }
  BridgeInfo bridge{static_cast<int>(*parsed->find("port")->as_u64()), *parsed->find("token")->as_string()};
  if (!exchange_with_bridge(bridge, "GET /windows HTTP/1.1")) return std::nullopt;
  return bridge;
}

// What threads have used: run time in microseconds (the scheduler's own
// count, finer than the clock ticks of /proc/PID/stat) and voluntary and
// involuntary context switches.
struct ProcessUsage {
  double cpu_us = 0;
  double voluntary_switches = 0;
  double involuntary_switches = 0;
};

// What each thread of process `pid` has used so far, by thread id.
inline std::map<std::string, ProcessUsage> thread_usages(pid_t pid) {
  std::map<std::string, ProcessUsage> usages;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    ProcessUsage& usage = usages[task.path().filename().string()];
    std::ifstream schedstat(task.path() / "schedstat");
    double ran = 0;
    if (schedstat >> ran) usage.cpu_us = ran / 1e3;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        usage.voluntary_switches = std::stod(line.substr(line.find(':') + 1));
      } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
        usage.involuntary_switches = std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return usages;
}

// What threads used between two snapshots, thread by thread: a thread that
// ended meanwhile (an idle pool thread retiring) adds what it used until
// `before` to neither side, instead of taking its whole past out of the sum,
// and a thread started meanwhile counts from zero.
inline ProcessUsage usage_between(const std::map<std::string, ProcessUsage>& before,
                                  const std::map<std::string, ProcessUsage>& after) {
  ProcessUsage used;
  for (const auto& [thread, now] : after) {
    const auto earlier = before.find(thread);
    const ProcessUsage start = earlier == before.end() ? ProcessUsage{} : earlier->second;
    used.cpu_us += now.cpu_us - start.cpu_us;
    used.voluntary_switches += now.voluntary_switches - start.voluntary_switches;
    used.involuntary_switches += now.involuntary_switches - start.involuntary_switches;
  }
  return used;
}

// A core started in a sandbox of its own (named after `prefix`; `prepare`
// may add to its folder and environment first), once its whole start is
// done (its window list answers); stopped at the end.
class ChildCore {
 public:
  explicit ChildCore(const std::string& prefix, const std::function<void(CoreSandbox&)>& prepare = {})
      : sandbox_(prefix) {
    if (prepare) prepare(sandbox_);
    pid_ = start_child(sandbox_, {core_executable().string()});
    if (pid_ > 0) (void)wait_until([&] { return ready(); }, std::chrono::seconds(60));
  }
  ~ChildCore() {
    if (pid_ > 0) stop_child(pid_);
  }
  ChildCore(const ChildCore&) = delete;
  ChildCore& operator=(const ChildCore&) = delete;
  [[nodiscard]] bool started() const { return bridge_.port != 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const BridgeInfo& bridge() const { return bridge_; }
  [[nodiscard]] const CoreSandbox& sandbox() const { return sandbox_; }

 private:
  bool ready() {
    auto found = ready_core_bridge(sandbox_, pid_);
    if (found) bridge_ = *found;
    return found.has_value();
  }
  CoreSandbox sandbox_;
  pid_t pid_ = -1;
  BridgeInfo bridge_;
};

}  // namespace qz::bench
