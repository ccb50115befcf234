#include "remote/usage/usage_probe_run.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agents/rpc/line_reader.hpp"
#include "platform/process/contained_spawn.hpp"

extern char** environ;

namespace qz::remote {
namespace {

constexpr std::size_t kStderrTailLines = 5;
constexpr int kStderrPollMillis = 50;
// How long the tail may take to see the end of standard error once the
// child is gone (a descendant that kept the pipe would hold it forever).
constexpr auto kStderrDrainLimit = std::chrono::milliseconds(500);

// Reads standard error beside the conversation, so a chatty child never
// blocks on a full pipe, and keeps its last lines.
class StderrTail {
 public:
  explicit StderrTail(fs::UniqueFd fd) : fd_(std::move(fd)) {
    if (fd_.is_valid()) reader_ = std::thread([this] { read_all(); });
  }
  StderrTail(const StderrTail&) = delete;
  StderrTail& operator=(const StderrTail&) = delete;
  ~StderrTail() { stop(); }

  // The lines kept so far, after giving the reader a moment to reach the end.
  std::string finish() {
    const auto until = std::chrono::steady_clock::now() + kStderrDrainLimit;
    while (!ended_.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const std::string& line : lines_) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    return joined;
  }

  void stop() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
  }

 private:
  void read_all() {
    agents::rpc::LineBuffer buffer(agents::rpc::stderr_line_rules());
    std::array<char, 4096> chunk{};
    while (!stop_.load()) {
      pollfd watched{.fd = fd_.get(), .events = POLLIN, .revents = 0};
      const int ready = ::poll(&watched, 1, kStderrPollMillis);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      const ssize_t got = ready < 0 ? -1 : ::read(fd_.get(), chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (auto last = buffer.finish(got == 0 ? agents::rpc::LineEnd::kEndOfStream : agents::rpc::LineEnd::kReadError)) {
          keep(last->text);
        }
        break;
      }
      buffer.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      while (auto line = buffer.next_line()) keep(line->text);
    }
    ended_.store(true);
  }

  void keep(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    if (lines_.size() > kStderrTailLines) lines_.pop_front();
  }

  fs::UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::thread reader_;
};

std::vector<std::string> probe_environment(const UsageProbeLaunch& launch) {
  std::vector<std::string> env;
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  const auto replaced = [&](std::string_view name) {
    for (const auto& removed : launch.removed_env) {
      if (removed == name) return true;
    }
    for (const auto& [set, value] : launch.set_env) {
      if (set == name) return true;
    }
    return false;
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!replaced(name_of(text))) env.emplace_back(text);
  }
  for (const auto& [name, value] : launch.set_env) {
    std::erase_if(env, [&](const std::string& kept) { return name_of(kept) == name; });
    env.push_back(name + "=" + value);
  }
  return env;
}

// Waits up to `limit` for the child to end by itself.
std::optional<process::ExitStatus> exit_within(process::ChildProcess& child, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto ended = child.try_wait();
    if (!ended.has_value()) return std::nullopt;
    if (ended->has_value()) return **ended;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watched{.fd = child.pidfd(), .events = POLLIN, .revents = 0};
    (void)::poll(&watched, 1, static_cast<int>(left.count()));
  }
}

// The child leads its own process group: everything it started goes too.
void end_process_group(process::ChildProcess& child) {
  if (auto pid = child.id()) (void)::kill(-*pid, SIGKILL);
  (void)child.kill();
  (void)child.wait_blocking();
}

}  // namespace

std::string exit_status_text(const process::ExitStatus& status) {
  if (status.code < 0 && status.signal != 0) return fmt::format("signal: {}", status.signal);
  if ((static_cast<unsigned>(status.code) & 0x80000000U) != 0) return fmt::format("exit code: {:#x}", status.code);
  return fmt::format("exit code: {}", status.code);
}

Result<UsageProbeRunEnd, std::string> run_usage_probe(
    const UsageProbeLaunch& launch, const std::function<std::optional<ProbeStop>(ProbeChannel&)>& converse) {
  process::ContainedSpawnOptions options;
  options.argv.push_back(launch.program);
  options.argv.insert(options.argv.end(), launch.args.begin(), launch.args.end());
  options.env = probe_environment(launch);
  std::error_code ignored;
  options.cwd = std::filesystem::temp_directory_path(ignored);
  options.stdin_mode = launch.stdin_piped ? process::StdioMode::kPipe : process::StdioMode::kNull;
  options.stdout_mode = process::StdioMode::kPipe;
  options.stderr_mode = process::StdioMode::kPipe;
  options.nice_increment = 0;

  auto held = process::spawn_held(options);
  if (!held.has_value()) return fail(launch.launch_message + held.error().display());
  fs::UniqueFd in = held->take_stdin();
  fs::UniqueFd out = held->take_stdout();
  fs::UniqueFd err = held->take_stderr();
  auto started = std::move(*held).release();
  if (!started.has_value()) return fail(launch.launch_message + started.error().display());
  process::ChildProcess child = std::move(*started);
  if (!out.is_valid()) {
    end_process_group(child);
    return fail(launch.no_stdout_message);
  }

  StderrTail tail(std::move(err));
  PipeProbeChannel channel(std::move(in), std::move(out), std::chrono::steady_clock::now() + launch.time_limit);
  UsageProbeRunEnd end;
  if (auto stop = converse(channel)) {
    end.timed_out = stop->timed_out;
    if (!stop->timed_out) end.failure = std::move(stop->message);
  }
  if (!end.timed_out && launch.exit_grace.count() > 0) end.exit_status = exit_within(child, launch.exit_grace);
  end_process_group(child);
  end.stderr_tail = tail.finish();
  return end;
}

}  // namespace qz::remote
