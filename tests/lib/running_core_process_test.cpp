// What the system shows of a running core: the process keeps the
// executable's name, and a core without a window leaves its splash thread
// asleep until the splash closes.

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace {

using ::testing::HasSubstr;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The field of a /proc status file, as text.
std::optional<std::string> status_field(const std::filesystem::path& status, const std::string& field) {
  const std::string text = read_text_file(status);
  const auto at = text.find("\n" + field + ":");
  if (at == std::string::npos) return std::nullopt;
  const auto start = text.find_first_not_of(" \t", at + field.size() + 2);
  return text.substr(start, text.find('\n', start) - start);
}

std::optional<std::filesystem::path> thread_named(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (trimmed(read_text_file(task.path() / "comm")) == name) return task.path();
  }
  return std::nullopt;
}

// Catches a main thread renamed for panic records, which renames the process.
TEST(RunningCoreProcess, KeepsTheExecutablesName) {
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge().has_value());
  const std::string pid = std::to_string(app.pid());
  EXPECT_EQ(trimmed(command_output("ps -o comm= -p " + pid)), "quillarbor");
  EXPECT_THAT("\n" + command_output("pgrep -x quillarbor"), HasSubstr("\n" + pid + "\n"));
}

// Catches the splash's animation timer ticking in a core that has nothing to
// paint: every 30 ms it would have woken some 350 times by now. Its progress
// reports wake it some ten times, a few more when a busy machine makes it
// wait for a lock, so the limit stands far from both.
TEST(RunningCoreProcess, AHeadlessSplashSleepsUntilItCloses) {
  AppSandbox sandbox;
  const auto started = std::chrono::steady_clock::now();
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge().has_value());
  const auto splash = thread_named(app.pid(), "qz-splash");
  ASSERT_TRUE(splash.has_value()) << "no splash thread";
  // Before the 12 s safety net closes the splash.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(10'500));
  const auto switches = status_field(*splash / "status", "voluntary_ctxt_switches");
  ASSERT_TRUE(switches.has_value()) << "the splash thread ended early";
  EXPECT_LE(std::stoi(*switches), 60);
}

}  // namespace
}  // namespace qz::lib::testing
