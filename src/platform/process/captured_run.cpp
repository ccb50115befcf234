/*
 * Runs one child with both outputs piped and stops its session before reporting how the run went.
 * OutputCollector reads the pipes until the pidfd shows the exit or the deadline passes; then the
 * session is stopped, and after a normal exit the pipes are drained. A session that could not be
 * emptied is reported ahead of a timeout or a wait error.
 */
#include "platform/process/captured_run.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "core/log/log.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::process {
namespace captured_run_detail {

constexpr const char* kProcessTarget = "quillarbor_lib::process";
// The time between SIGTERM and terminate_session(); with a sleep of kGraceCheck before each look,
// that is at most about 15 looks at the session.
constexpr std::chrono::milliseconds kTermGrace{150};
constexpr std::chrono::milliseconds kGraceCheck{10};
constexpr std::chrono::milliseconds kReapGrace{2000};
constexpr std::chrono::milliseconds kDrainGrace{2000};

using Clock = std::chrono::steady_clock;

// Reads the two pipes while waiting for the child (its pidfd) or the deadline.
class OutputCollector {
 public:
  OutputCollector(fs::UniqueFd out, fs::UniqueFd err, std::size_t max_bytes)
      : out_(std::move(out)), err_(std::move(err)), max_bytes_(max_bytes) {}

  // Polls until the pidfd is readable (true) or `until` passes (false).
  // A failing poll is the error.
  Result<bool, IoError> pump_until_exit(int pidfd, Clock::time_point until) {
    while (true) {
      // poll() skips entries with a negative descriptor, so a pipe that take() has closed drops
      // out while the pidfd is still watched.
      std::array<pollfd, 3> fds{pollfd{pidfd, POLLIN, 0}, pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      // The cast above cuts fractions off, so one millisecond is added: 1.9 ms left becomes a wait
      // of 2, not 1, and poll does not time out just before the deadline.
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      // The pipes come before the exit check, so output that is ready in the same wake-up is not
      // passed over. Each take() reads one chunk at most; drain() is there for the rest.
      take(fds[1], out_, out_text_, out_truncated_);
      take(fds[2], err_, err_text_, err_truncated_);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
    }
  }

  // Reads both pipes to their end once no writer is left; stops at `until`.
  void drain(Clock::time_point until) {
    while (out_.get() >= 0 || err_.get() >= 0) {
      std::array<pollfd, 2> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return;
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
      // After EINTR revents are still zero, so both take() calls do nothing and the loop polls
      // again with the time that is left.
      if (ready < 0 && errno != EINTR) return;
      take(fds[0], out_, out_text_, out_truncated_);
      take(fds[1], err_, err_text_, err_truncated_);
    }
  }

  std::string take_out() { return std::move(out_text_); }
  std::string take_err() { return std::move(err_text_); }
  [[nodiscard]] bool out_truncated() const { return out_truncated_; }
  [[nodiscard]] bool err_truncated() const { return err_truncated_; }

 private:
  // Past the cap the pipe is still read, so the child never blocks on a full
  // pipe, but the bytes are dropped.
  void take(const pollfd& polled, fs::UniqueFd& fd, std::string& sink, bool& truncated) const {
    if (fd.get() < 0 || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      // With a cap of 10 and 8 bytes kept, a read of 5 finds room for 2: two are appended and the
      // stream is marked truncated. Filling the cap exactly does not mark it.
      const std::size_t room = max_bytes_ - std::min(max_bytes_, sink.size());
      const auto length = static_cast<std::size_t>(got);
      sink.append(buffer.data(), std::min(room, length));
      if (length > room) truncated = true;
    } else if (got == 0 || errno != EINTR) {
      fd.reset();  // end of output, or a read error: keep what was read
    }
  }

  fs::UniqueFd out_;
  fs::UniqueFd err_;
  std::size_t max_bytes_;
  std::string out_text_;
  std::string err_text_;
  bool out_truncated_ = false;
  bool err_truncated_ = false;
};

// Reaps a killed child within the grace; a child that still lingers is left
// to the reaper.
void reap_killed_child(ChildProcess& child, const std::string& program) {
  // A pidfd turns readable when its process ends, so try_wait() below has something to collect
  // once poll() reports it.
  pollfd fd{child.pidfd(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(kReapGrace.count())) <= 0) {
    QZ_LOG_WARN(kProcessTarget, "[process] stopped child did not reap within 2s: {}", program);
    return;
  }
  (void)child.try_wait();
}

// Output gathered so far is not passed on: a failed run has empty `out` and `err`, after a timeout
// too.
CapturedRun failed_run(CapturedRun::Kind kind, std::string error) {
  CapturedRun run;
  run.kind = kind;
  run.error = std::move(error);
  return run;
}

}  // namespace captured_run_detail

Result<void, std::string> stop_child_session(pid_t leader, std::string_view mark) {
  using namespace captured_run_detail;
  auto members = child_session_members(leader, mark);
  // A lookup that failed proves nothing, so only a successful and empty one ends the work early.
  if (members.has_value() && members->empty()) return {};
  (void)signal_session(leader, SIGTERM, mark);
  const auto grace_end = Clock::now() + kTermGrace;
  while (Clock::now() < grace_end) {
    std::this_thread::sleep_for(kGraceCheck);
    members = session_members(leader, mark);
    if (members.has_value() && members->empty()) return {};
  }
  return terminate_session(leader, mark);
}

CapturedRun run_contained_capture(const ContainedSpawnOptions& options, std::chrono::milliseconds limit,
                                  const RunningChildHook& on_started, std::size_t max_stream_bytes) {
  using namespace captured_run_detail;
  using Kind = CapturedRun::Kind;
  ContainedSpawnOptions piped = options;
  piped.stdout_mode = StdioMode::kPipe;
  piped.stderr_mode = StdioMode::kPipe;
  auto held = spawn_held(piped);
  if (!held.has_value()) return failed_run(Kind::kSpawnFailed, held.error().display());
  const pid_t leader = held->pid();
  // The pipe ends are taken here because release() consumes the held child.
  OutputCollector collector(held->take_stdout(), held->take_stderr(), max_stream_bytes);
  auto started = std::move(*held).release();
  if (!started.has_value()) return failed_run(Kind::kSpawnFailed, started.error().display());
  ChildProcess& child = *started;
  const std::string& program = options.argv.front();
  if (on_started) on_started(leader, child.pidfd());

  // The limit starts counting only after the hook has returned.
  auto exited = collector.pump_until_exit(child.pidfd(), Clock::now() + limit);
  if (!exited.has_value() || !*exited) {
    // A timeout and a failed poll share this path. The result is looked at only after the kill and
    // the reaping, so a containment failure does not skip those steps.
    auto stopped = stop_child_session(leader, options.tree_mark);
    (void)child.kill();
    reap_killed_child(child, program);
    if (!stopped.has_value()) return failed_run(Kind::kContainmentFailed, stopped.error());
    if (!exited.has_value()) return failed_run(Kind::kWaitFailed, exited.error().display());
    return failed_run(Kind::kTimedOut, std::string());
  }

  auto status = child.wait_blocking();
  // Stopped before the wait result is looked at, so a failed wait still ends the session. With the
  // remaining writers gone, drain() can meet the end of both pipes.
  auto stopped = stop_child_session(leader, options.tree_mark);
  if (!stopped.has_value()) return failed_run(Kind::kContainmentFailed, stopped.error());
  if (!status.has_value()) return failed_run(Kind::kWaitFailed, status.error().display());
  collector.drain(Clock::now() + kDrainGrace);
  CapturedRun run;
  run.kind = Kind::kExited;
  run.status = *status;
  run.out = collector.take_out();
  run.err = collector.take_err();
  run.out_truncated = collector.out_truncated();
  run.err_truncated = collector.err_truncated();
  return run;
}

}  // namespace qz::process
