#include "agents/process/probe_child.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "agents/process/child_environment.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_registration.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::agents {

namespace probe_child_detail {

using Clock = std::chrono::steady_clock;

constexpr const char* kAgentsTarget = "quillarbor_lib::agents";

// How long a killed child may take to be collected before it is left to the
// process layer's reaper (its record then stays for the start-up recovery).
constexpr std::chrono::milliseconds kReapGrace{2000};

std::vector<std::string> probe_environment(const ProbeOptions& options) {
  auto env = ChildEnvironment::from_process();
  if (options.path_env) env.set("PATH", *options.path_env);
  for (const auto& [name, value] : options.extra_env) env.set(name, value);
  return env.entries();
}

// The two output pipes, read into the outcome up to the cap.
class ProbeOutputs {
 public:
  ProbeOutputs(fs::UniqueFd out, fs::UniqueFd err, std::size_t cap, ProbeOutcome& outcome)
      : streams_{std::move(out), std::move(err)}, sinks_{&outcome.out, &outcome.err}, cap_(cap) {}

  // Reads what the polled entries say is ready; a stream at its end (or
  // failing) is closed.
  void take(const pollfd* polled) {
    std::array<char, 4096> buffer{};
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (!streams_[i] || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(streams_[i].get(), buffer.data(), buffer.size());
      if (n > 0) {
        std::string& sink = *sinks_[i];
        const std::size_t room = cap_ - std::min(cap_, sink.size());
        sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        streams_[i].reset();
      }
    }
  }

  void fill(pollfd* polled) const {
    for (std::size_t i = 0; i < streams_.size(); ++i) polled[i] = {streams_[i].get(), POLLIN, 0};
  }

  [[nodiscard]] bool open() const { return streams_[0] || streams_[1]; }

  // Once the tree is gone nobody writes any more: what is in the pipes is
  // read to their end, waiting at most until `until` for a writer that
  // escaped the tree (never past what is already buffered).
  void drain(Clock::time_point until) {
    while (open()) {
      std::array<pollfd, 2> polled{};
      fill(polled.data());
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(left, 0)));
      if (ready == 0) return;
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      take(polled.data());
    }
  }

 private:
  std::array<fs::UniqueFd, 2> streams_;
  std::array<std::string*, 2> sinks_;
  std::size_t cap_;
};

// Kills whatever is left of the probe's tree and proves it gone, then
// collects the child. The child is never reaped before this, even after it
// exited, so its pid (and with it the session's number) cannot have passed
// to an unrelated process, and the tree stays watched by the guard until
// it is gone.
void end_tree_and_reap(process::ChildProcess& child, const ProcessJob& job) {
  if (auto ended = terminate_process_job(job); !ended.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[probe] the process tree of PID {} could not be proven gone: {}", job.leader,
                ended.error());
  }
  pollfd gone{child.pidfd(), POLLIN, 0};
  if (::poll(&gone, 1, static_cast<int>(kReapGrace.count())) <= 0) {
    QZ_LOG_WARN(kAgentsTarget, "[probe] killed PID {} did not end within 2s; leaving it to the process reaper",
                job.leader);
    return;
  }
  (void)child.try_wait();
}

void release_registration(const std::optional<PersistedProcessRecord>& registration, bool reaped,
                          ProbeOutcome& outcome) {
  if (!registration || !reaped) return;
  if (auto released = retire_owned_process_record(*registration); !released.has_value()) {
    outcome.release_error = released.error().display();
  }
}

}  // namespace probe_child_detail

ProbeOutcome run_probe_child(const ProbeOptions& options) {
  using namespace probe_child_detail;
  ProbeOutcome outcome;
  if (options.argv.empty()) {
    outcome.error = IoError::from_errno(ENOENT).display();
    return outcome;
  }

  process::ContainedSpawnOptions spawn{.argv = options.argv,
                                       .env = probe_environment(options),
                                       .stdin_mode = process::StdioMode::kNull,
                                       .stdout_mode = process::StdioMode::kPipe,
                                       .stderr_mode = process::StdioMode::kPipe,
                                       // What the user waits on, within a short limit: at the
                                       // application's own priority.
                                       .nice_increment = 0,
                                       .tree_mark = new_tree_mark()};
  auto held = process::spawn_held(spawn);
  if (!held.has_value()) {
    outcome.error = held.error().display();
    return outcome;
  }
  const pid_t pid = held->pid();
  outcome.pid = pid;
  const ProcessJob job{pid, held->tree_mark()};
  // Before it runs anything: a crash from here on leaves its record behind.
  std::optional<PersistedProcessRecord> registration;
  if (options.registered_as) {
    auto registered = register_probe_process(static_cast<std::uint32_t>(pid), *options.registered_as, job.mark);
    if (registered.has_value()) {
      registration = std::move(*registered);
    } else {
      outcome.registration_error = registered.error().display();
    }
  }
  ProbeOutputs outputs(held->take_stdout(), held->take_stderr(), options.output_cap, outcome);
  auto started = std::move(*held).release();
  if (!started.has_value()) {
    // The exec failed and the child has been reaped: it ran nothing.
    release_registration(registration, true, outcome);
    outcome.error = started.error().display();
    return outcome;
  }
  process::ChildProcess& child = *started;

  const auto deadline = Clock::now() + options.time_limit;
  bool exited = false;
  while (!exited) {
    std::array<pollfd, 3> polled{};
    outputs.fill(polled.data());
    polled[2] = {child.pidfd(), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      outcome.kind = ProbeOutcome::Kind::kTimedOut;
      break;
    }
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.kind = ProbeOutcome::Kind::kWaitFailed;
      outcome.error = IoError::from_errno(errno).display();
      break;
    }
    outputs.take(polled.data());
    exited = (polled[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

  end_tree_and_reap(child, job);
  auto status = child.try_wait();
  const bool reaped = status.has_value() && status->has_value();
  release_registration(registration, reaped, outcome);
  if (!exited) return outcome;
  if (!reaped) {
    outcome.kind = ProbeOutcome::Kind::kWaitFailed;
    outcome.error = status.has_value() ? "the ended child could not be collected" : status.error().display();
    return outcome;
  }
  outputs.drain(deadline);
  outcome.kind = ProbeOutcome::Kind::kExited;
  outcome.exit_code = (*status)->signal == 0 ? (*status)->code : -1;
  return outcome;
}

}  // namespace qz::agents
