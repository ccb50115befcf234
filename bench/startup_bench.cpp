// Start-up time of the real executable: from starting the process to the
// shell bridge answering its first command (`was_clean_shutdown`), on an
// existing database. Every iteration is a new process (cold start of the
// application; the page cache is warm). Stopping the process is not timed.
//
// The executable is found next to the build's bench folder
// (<build>/src/quillarbor) unless QZ_QUILLARBOR_EXE names it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path quillarbor_executable() {
  if (const char* path = std::getenv("QZ_QUILLARBOR_EXE"); path != nullptr && *path != '\0') return path;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "quillarbor";
}

struct StartupSandbox {
  StartupSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-startup-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "home");
    env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (root / "home").string(),
           "XDG_STATE_HOME=" + (root / "state").string(), "QUILLARBOR_APP_DATA_DIR=" + (root / "data").string()};
  }
  ~StartupSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
  std::vector<std::string> env;
};

pid_t start_app(const StartupSandbox& sandbox) {
  std::string exe = quillarbor_executable().string();
  char* argv[] = {exe.data(), nullptr};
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
  int error = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

struct BridgeInfo {
  int port = 0;
  std::string token;
};

// Polls shell-bridge.json until it names `pid`.
std::optional<BridgeInfo> wait_for_bridge(const StartupSandbox& sandbox, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const auto path = sandbox.root / "data" / "shell-bridge.json";
  while (Clock::now() < deadline) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = qz::json::parse(text.str());
    if (parsed.has_value() && parsed->find("pid") != nullptr && parsed->find("pid")->as_i64() == pid) {
      return BridgeInfo{static_cast<int>(*parsed->find("port")->as_u64()), *parsed->find("token")->as_string()};
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

// One POST of the command; true when it was answered with 200.
bool call_was_clean_shutdown(const BridgeInfo& bridge) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(bridge.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    std::string request = "POST /ipc/was_clean_shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port) +
                          "\r\nAuthorization: Bearer " + bridge.token +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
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

void stop_app(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void BM_StartupToFirstCommand(benchmark::State& state) {
  StartupSandbox sandbox;
  // The database exists and is migrated before the first measured start.
  pid_t first = start_app(sandbox);
  auto warm = wait_for_bridge(sandbox, first);
  if (first < 0 || !warm || !call_was_clean_shutdown(*warm)) {
    state.SkipWithError("the executable did not come up");
    if (first > 0) stop_app(first);
    return;
  }
  stop_app(first);

  for (auto _ : state) {
    auto started = Clock::now();
    pid_t pid = start_app(sandbox);
    auto bridge = wait_for_bridge(sandbox, pid);
    bool answered = bridge && call_was_clean_shutdown(*bridge);
    auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(elapsed);
    stop_app(pid);
    if (!answered) {
      state.SkipWithError("no answer from the bridge");
      return;
    }
  }
}
BENCHMARK(BM_StartupToFirstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
