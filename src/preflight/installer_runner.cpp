/*
 * Runs one installer as a child process and turns its output and exit into a result. The command
 * is checked for elevation, looked up on a freshly computed path and spawned; then one loop polls
 * both pipes and passes the bytes to a line splitter, which calls the sink on the calling thread.
 * When both pipes are closed a second loop waits for the exit. Both loops watch the abandon flag
 * and one deadline counted from the start, and stopping early ends the child's session before the
 * child is reaped.
 */
#include "preflight/installer_runner.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "agents/claude_code/cli_detection.hpp"
#include "agents/rpc/line_reader.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"
#include "platform/process/contained_spawn.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qz::preflight {
namespace {

constexpr std::string_view kElevationRefusal = "blocked: command requires elevated privileges (`sudo`/`su`)";
constexpr std::size_t kLineHoldBytes = std::size_t{16} << 20;
constexpr std::array<std::string_view, 2> kStreamNames = {"stdout", "stderr"};
// The longest wait for output before the abandon flag and the deadline are looked at again, so a
// silent installer can still be stopped.
constexpr int kPollSliceMs = 100;

// Copies the parent's environment without its PATH entries and adds the given one, so the child
// sees exactly one PATH.
std::vector<std::string> child_environment(const std::string& search_path) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) env.emplace_back(*entry);
  }
  env.push_back("PATH=" + search_path);
  return env;
}

// Both pipes of a running installer, cut into lines. A line is held to
// 16 MiB, twice what one event carries: the rest of a longer one is dropped
// and its head, cut between characters, goes out when it ends, so an
// installer that never writes a line feed cannot fill the memory.
class LineSplitter {
 public:
  LineSplitter(const InstallLineSink& sink, std::optional<std::size_t> cap) : sink_(sink), cap_(cap) {}

  // False when a line is not UTF-8.
  bool take(int index, std::string_view bytes, bool at_end) {
    auto i = static_cast<std::size_t>(index);
    if (cap_) {
      // The room left is the cap less what was forwarded, and min keeps the subtraction from
      // wrapping. With a cap of 16777216 and 16777000 forwarded, a read of 8192 bytes keeps 216;
      // later reads keep none but still empty the pipe, so the child does not block on a full one.
      bytes = bytes.substr(0, *cap_ - std::min(*cap_, forwarded_[i]));
      forwarded_[i] += bytes.size();
    }
    agents::rpc::LineBuffer& lines = lines_[i];
    lines.append(bytes);
    while (auto line = lines.next_line()) sink_(line->text, kStreamNames[i]);
    if (lines.ended()) return false;  // only a line that is not UTF-8 ends it early
    if (!at_end) return true;
    // A last line without a line feed is still sent. Having none left over is a normal end unless
    // the reason is malformed UTF-8.
    auto last = lines.finish(agents::rpc::LineEnd::kEndOfStream);
    if (!last) return lines.end() != agents::rpc::LineEnd::kNotUtf8;
    std::string_view text = last->text;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    sink_(text, kStreamNames[i]);
    return true;
  }

 private:
  static agents::rpc::LineRules rules() {
    return {.max_line_bytes = kLineHoldBytes, .long_lines = agents::rpc::LongLines::kKeepHead, .end_at_malformed_utf8 = true};
  }

  // Held by reference, so the sink must outlive the splitter; the runner's own parameter does.
  const InstallLineSink& sink_;
  std::optional<std::size_t> cap_;
  agents::rpc::LineBuffer lines_[2] = {agents::rpc::LineBuffer(rules()), agents::rpc::LineBuffer(rules())};
  // Counted separately for each stream, so a noisy stderr uses up none of stdout's cap.
  std::size_t forwarded_[2] = {0, 0};
};

// Death by signal 9 gives 137, which keeps it from looking like a success.
int exit_code_of(const process::ExitStatus& status) { return status.signal != 0 ? 128 + status.signal : status.code; }

}  // namespace

bool requires_elevated_privileges(std::string_view program, const std::vector<std::string>& args) {
  std::string lowered;
  const auto first = program.find_first_not_of(" \t\r\n");
  const auto last = program.find_last_not_of(" \t\r\n");
  // A program of white space only is left as it is and matches none of the tests below.
  if (first != std::string_view::npos) program = program.substr(first, last - first + 1);
  for (char c : program) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Here su must be the whole name, while the last test finds sudo inside a path too:
  // "/usr/bin/sudo" is refused.
  if (lowered == "su" && std::find(args.begin(), args.end(), "-") != args.end()) return true;
  if (lowered == "doas") return true;
  return lowered.find("sudo") != std::string::npos;
}

std::chrono::milliseconds installer_deadline() {
  const char* text = std::getenv(kInstallerDeadlineEnv);
  if (text != nullptr) {
    const std::string_view value(text);
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The whole text must be a number from 1 to just under 365 days in seconds. "90" gives 90
    // seconds; "90s", "0" and an overflowing number fall back to the default.
    if (error == std::errc() && end == value.data() + value.size() && seconds > 0 && seconds < 365ULL * 24 * 3600) {
      return std::chrono::seconds(seconds);
    }
  }
  return kDefaultInstallerDeadline;
}

InstallerBounds prerequisite_installer_bounds() {
  return {.deadline = installer_deadline(), .stream_cap = kPrerequisiteStreamCap};
}

Result<agents::InstallRunResult, std::string> run_automated_remediation(
    const Remediation& remediation, const InstallLineSink& sink, const InstallerBounds& bounds,
    const std::shared_ptr<std::atomic<bool>>& abandoned) {
  const auto* automated = std::get_if<AutomatedRemediation>(&remediation);
  if (automated == nullptr) return fail(std::string("not an automated remediation kind"));
  // Checked before the spawn, so a refused command never starts.
  if (requires_elevated_privileges(automated->command, automated->args)) return fail(std::string(kElevationRefusal));
  // Read afresh: an installer must see tools installed since the start.
  const std::string search_path = platform::compute_augmented_path();
  // A command with a slash is taken as a path and not searched for. A bare name that is not found
  // goes to the spawn unchanged.
  const auto found = automated->command.find('/') != std::string::npos
                         ? std::optional<std::filesystem::path>(automated->command)
                         : agents::find_on_path(automated->command, search_path);
  process::ContainedSpawnOptions options;
  options.argv.push_back(found ? found->string() : automated->command);
  options.argv.insert(options.argv.end(), automated->args.begin(), automated->args.end());
  options.env = child_environment(search_path);
  options.nice_increment = 0;
  auto held = process::spawn_held(options);
  if (!held.has_value()) return fail("io error: " + held.error().display());
  // The pipes and the pid are taken while the child is held, because release consumes the handle.
  fs::UniqueFd streams[2] = {held->take_stdout(), held->take_stderr()};
  const pid_t leader = held->pid();
  auto child = std::move(*held).release();
  if (!child.has_value()) return fail("io error: " + child.error().display());

  const auto started = std::chrono::steady_clock::now();
  const auto past_deadline = [&] { return bounds.deadline && std::chrono::steady_clock::now() >= started + *bounds.deadline; };
  LineSplitter lines(sink, bounds.stream_cap);
  std::optional<std::string> failure;
  char buffer[8192];
  // Runs until both pipes are closed or something fails; the exit status is not asked for here, so
  // output written just before the exit is still read.
  while ((streams[0] || streams[1]) && !failure) {
    if (abandoned && abandoned->load()) {
      failure = "io error: the installer was stopped because its command was abandoned";
      break;
    }
    if (past_deadline()) {
      failure = "io error: the installer did not finish within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*bounds.deadline).count()) +
                " s and was stopped";
      break;
    }
    pollfd polled[2];
    nfds_t count = 0;
    // Closed streams are left out of the poll, so slots and streams can differ: once stdout is
    // closed, slot 0 is stderr and index_of[0] is 1.
    int index_of[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!streams[i]) continue;
      polled[count] = {streams[i].get(), POLLIN, 0};
      index_of[count++] = i;
    }
    const int ready = ::poll(polled, count, kPollSliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = "io error: " + IoError::from_errno(errno).display();
      break;
    }
    for (nfds_t p = 0; p < count && !failure; ++p) {
      // A hang-up or an error is also read, since the read that returns 0 or less is what closes
      // the stream and lets the loop end.
      if ((polled[p].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int i = index_of[p];
      const ssize_t n = ::read(streams[i].get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const bool at_end = n <= 0;
      const bool ok = lines.take(i, std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), at_end);
      if (at_end) streams[i].reset();
      if (ok) continue;
      // Past the end of standard output a bad line only ends the draining.
      if (i == 1 && !streams[0]) {
        streams[1].reset();
      } else {
        failure = "io error: stream did not contain valid UTF-8";
      }
    }
  }
  // The session is stopped first, since the blocking wait would otherwise last as long as the
  // installer does.
  if (failure) {
    (void)process::stop_child_session(leader);
    (void)child->wait_blocking();
    return fail(*failure);
  }
  // Both pipes are closed; the child may still run on without them.
  std::optional<process::ExitStatus> status;
  // Asks every 20 ms instead of blocking, so that the flag and the deadline still count for a
  // child that closed its pipes early.
  while (!status) {
    auto waited = child->try_wait();
    if (!waited.has_value()) return fail("io error: " + waited.error().display());
    status = *waited;
    if (status) break;
    if ((abandoned && abandoned->load()) || past_deadline()) {
      (void)process::stop_child_session(leader);
      (void)child->wait_blocking();
      return fail(std::string("io error: the installer did not end by its deadline and was stopped"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  agents::InstallRunResult result;
  const int code = exit_code_of(*status);
  // A failed install is still a value, with success false and the exit code; the error side is for
  // runs that were refused, could not start or were cut short.
  result.success = code == 0;
  result.exit_code = code;
  result.message = result.success ? automated->success_message.value_or("Install completed")
                                  : "Install failed (exit " + std::to_string(code) + ")";
  return result;
}

}  // namespace qz::preflight
