#include "agents/cli_install.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "agents/agent_capabilities.hpp"
#include "agents/claude_code/cli_detection.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/contained_spawn.hpp"

extern char** environ;

namespace qz::agents {
namespace {

constexpr std::string_view kElevationRefusal = "blocked: command requires elevated privileges (`sudo`/`su`)";

std::string cli_setup_progress_json(agents::AgentId agent, std::string_view line, std::string_view stream) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("agent");
  w.string(agents::agent_id_code(agent));
  w.key("line");
  w.string(line);
  w.key("stream");
  w.string(stream);
  w.end_object();
  return out;
}

using LineSink = std::function<void(std::string_view line, std::string_view stream)>;

// Runs the installer, handing each output line to `sink` as it is read, and
// waits for its exit. Both streams are read to their end first.
Result<process::ExitStatus, std::string> run_install_step(const CliInstallStep& step, const std::string& search_path,
                                                          const LineSink& sink) {
  const auto found = step.program.find('/') != std::string::npos
                         ? std::optional<std::filesystem::path>(step.program)
                         : agents::claude_code::find_on_path(step.program, search_path);
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) env.emplace_back(*entry);
  }
  env.push_back("PATH=" + search_path);
  process::ContainedSpawnOptions options;
  options.argv.push_back(found ? found->string() : step.program);
  options.argv.insert(options.argv.end(), step.args.begin(), step.args.end());
  options.env = std::move(env);
  options.nice_increment = 0;
  auto held = process::spawn_held(options);
  if (!held.has_value()) return fail("io error: " + held.error().display());
  fs::UniqueFd streams[2] = {held->take_stdout(), held->take_stderr()};
  auto child = std::move(*held).release();
  if (!child.has_value()) return fail("io error: " + child.error().display());

  constexpr std::array<std::string_view, 2> kStreamNames = {"stdout", "stderr"};
  std::string pending[2];
  std::optional<std::string> failure;
  auto flush_lines = [&](int index, bool at_end) {
    std::string& text = pending[index];
    std::size_t start = 0;
    while (true) {
      const auto end = text.find('\n', start);
      if (end == std::string::npos) break;
      std::string_view line(text.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!is_valid_utf8(line)) {
        failure = "io error: stream did not contain valid UTF-8";
        return;
      }
      sink(line, kStreamNames[static_cast<std::size_t>(index)]);
      start = end + 1;
    }
    text.erase(0, start);
    if (at_end && !text.empty()) {
      std::string_view line(text);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!is_valid_utf8(line)) {
        failure = "io error: stream did not contain valid UTF-8";
        return;
      }
      sink(line, kStreamNames[static_cast<std::size_t>(index)]);
      text.clear();
    }
  };
  char buffer[4096];
  while ((streams[0] || streams[1]) && !failure) {
    pollfd polled[2];
    nfds_t count = 0;
    int index_of[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!streams[i]) continue;
      polled[count] = {streams[i].get(), POLLIN, 0};
      index_of[count++] = i;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      failure = "io error: " + IoError::from_errno(errno).display();
      break;
    }
    for (nfds_t p = 0; p < count && !failure; ++p) {
      if ((polled[p].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int i = index_of[p];
      const ssize_t n = ::read(streams[i].get(), buffer, sizeof buffer);
      if (n > 0) {
        pending[i].append(buffer, static_cast<std::size_t>(n));
        flush_lines(i, false);
      } else if (n == 0 || errno != EINTR) {
        flush_lines(i, true);
        streams[i].reset();
      }
    }
  }
  if (failure) {
    (void)child->kill();
    (void)child->wait_blocking();
    return fail(*failure);
  }
  auto status = child->wait_blocking();
  if (!status.has_value()) return fail("io error: " + status.error().display());
  return *status;
}

}  // namespace

std::optional<std::string> sanitize_install_channel(std::string_view channel) {
  const auto first = channel.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = channel.find_last_not_of(" \t\r\n");
  std::string trimmed(channel.substr(first, last - first + 1));
  const bool clean = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
  if (!clean) return std::nullopt;
  return trimmed;
}

bool has_native_claude_install() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  struct stat info {};
  return ::stat((std::string(home) + "/.local/bin/claude").c_str(), &info) == 0;
}

Result<CliInstallStep, std::string> build_cli_install_step(agents::AgentId agent,
                                                           const std::optional<std::string>& channel,
                                                           bool native_claude) {
  const std::string message = std::string(agents::agent_display_name(agent)) + " installed successfully. Re-checking\xE2\x80\xA6";
  switch (agent) {
    case agents::AgentId::kClaudeCode:
      if (native_claude && !channel) return CliInstallStep{"claude", {"update"}, message};
      return CliInstallStep{
          "npm", {"install", "-g", "@anthropic-ai/claude-code" + (channel ? "@" + *channel : std::string())}, message};
    case agents::AgentId::kCodex:
      return CliInstallStep{"npm", {"install", "-g", "@openai/codex"}, message};
    case agents::AgentId::kOpenCode:
      return CliInstallStep{"npm", {"install", "-g", "opencode-ai"}, message};
    case agents::AgentId::kGrok:
      break;
  }
  return fail(std::string("io error: no Linux installer for Grok Build"));
}

bool requires_elevation(std::string_view program, const std::vector<std::string>& args) {
  std::string lowered;
  for (char c : program) {
    if (c != ' ' && c != '\t') lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (lowered == "sudo" || lowered == "doas") return true;
  if (lowered == "su" && std::find(args.begin(), args.end(), "-") != args.end()) return true;
  return lowered.find("sudo") != std::string::npos;
}

boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> install_or_update_cli(
    shell::ApplicationHandle app, agents::AgentId agent, std::optional<std::string> channel) {
  const auto clean_channel = channel ? sanitize_install_channel(*channel) : std::nullopt;
  const bool native = agent == agents::AgentId::kClaudeCode && has_native_claude_install();
  QZ_CO_TRY(auto step, build_cli_install_step(agent, clean_channel, native));
  if (requires_elevation(step.program, step.args)) co_return fail(std::string(kElevationRefusal));
  // Read afresh: an installer must see tools installed since the start.
  const std::string search_path = platform::compute_augmented_path();
  auto run = [step, search_path, app, agent] {
    return run_install_step(step, search_path, [&](std::string_view line, std::string_view stream) {
      app.emit_json("cli-setup:progress", cli_setup_progress_json(agent, line, stream));
    });
  };
  auto ran = co_await rt::run_blocking(std::move(run));
  if (!ran.has_value()) co_return fail("io error: " + ran.error().display());
  QZ_CO_TRY(auto status, std::move(*ran));
  agents::InstallRunResult result;
  result.success = status.code == 0;
  result.exit_code = status.code;
  result.message = result.success ? step.success_message : "Install failed (exit " + std::to_string(status.code) + ")";
  co_return result;
}

}  // namespace qz::agents
