#pragma once
// One usage probe process: the located CLI started contained (a session of
// its own, ended with the application) in the temporary folder, its
// standard error's last lines kept beside the conversation, and the process
// group killed and reaped whatever the conversation's end. Blocking: run it
// on the blocking pool.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/process/child_process.hpp"
#include "remote/usage/probe_channel.hpp"

namespace qz::remote {

struct UsageProbeLaunch {
  std::string program = {};
  std::vector<std::string> args = {};
  std::vector<std::string> removed_env = {};  // names left out of the inherited environment
  std::vector<std::pair<std::string, std::string>> set_env = {};  // set on top, in order
  bool stdin_piped = true;
  std::chrono::milliseconds time_limit{30'000};
  // After the conversation, how long the child may take to exit by itself
  // before it is killed; zero: killed at once.
  std::chrono::milliseconds exit_grace{0};
  std::string launch_message = {};     // "Failed to launch ... usage sync: " + the system's error
  std::string no_stdout_message = {};  // the child came without an output pipe
};

struct UsageProbeRunEnd {
  bool timed_out = false;
  std::optional<std::string> failure = {};  // the probe's own failure text
  std::string stderr_tail = {};             // the last five lines of standard error, joined with "\n"
  // Set when the child exited by itself within the grace.
  std::optional<process::ExitStatus> exit_status = {};
};

// Runs `converse` on the child's pipes. A start failure is the launch
// table's text; otherwise the run's end with whatever the conversation set.
Result<UsageProbeRunEnd, std::string> run_usage_probe(const UsageProbeLaunch& launch,
                                                      const std::function<std::optional<ProbeStop>(ProbeChannel&)>& converse);

// "exit code: N" (codes with the top bit set in hexadecimal) or "signal: N".
[[nodiscard]] std::string exit_status_text(const process::ExitStatus& status);

}  // namespace qz::remote
