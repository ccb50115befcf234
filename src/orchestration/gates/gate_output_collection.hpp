#pragma once
// Joining a command gate's two output readers (read_gate_output_capped, one
// task per pipe, standard output first). Both tasks are awaited before
// anything is judged; the standard-output outcome is judged first, so its
// failure wins over one of standard error. The bytes stay bytes until the
// result record is built (decode_gate_output).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::orchestration {

using GateStreamTask = sync::JoinHandle<Result<std::string, IoError>>;

struct GateOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The two readers of one gate, joined bit by bit: a caller that races them
// against its own cancellation or budget joins in slices, and what has
// ended stays kept until both have.
class GateOutputCollector {
 public:
  GateOutputCollector(GateStreamTask& stdout_task, GateStreamTask& stderr_task)
      : stdout_task_(stdout_task), stderr_task_(stderr_task) {}

  // Joins what still runs for at most `limit` (standard output first); true
  // once both have ended.
  boost::asio::awaitable<bool> join_within(std::chrono::steady_clock::duration limit);
  [[nodiscard]] bool joined() const { return out_.has_value() && err_.has_value(); }
  void abort();
  // Once joined(): the output, or the first error as ranked below.
  Result<GateOutput, std::string> judge();

 private:
  using Joined = Result<Result<std::string, IoError>, rt::JoinError>;
  GateStreamTask& stdout_task_;
  GateStreamTask& stderr_task_;
  std::optional<Joined> out_;
  std::optional<Joined> err_;
};

// The joined output, or the first error of: "Command gate stdout task
// failed: {}", "Cannot read command gate stdout: {}", "Command gate stderr
// task failed: {}", "Cannot read command gate stderr: {}".
boost::asio::awaitable<Result<GateOutput, std::string>> collect_command_gate_output(GateStreamTask& stdout_task,
                                                                                   GateStreamTask& stderr_task);

inline constexpr std::chrono::milliseconds kStoppedGateOutputGrace{2'000};

// After the gate was stopped: the same within `grace`; when the pipes are
// still open then (a surviving process holds one), both readers are aborted
// and the error is "Command gate PID {pid} stopped but its output pipes did
// not close".
boost::asio::awaitable<Result<GateOutput, std::string>> collect_stopped_gate_output(
    GateStreamTask& stdout_task, GateStreamTask& stderr_task, std::uint32_t pid,
    std::chrono::milliseconds grace = kStoppedGateOutputGrace);
boost::asio::awaitable<Result<GateOutput, std::string>> collect_stopped_gate_output(
    GateOutputCollector& collector, std::uint32_t pid, std::chrono::milliseconds grace = kStoppedGateOutputGrace);

// Invalid UTF-8 sequences become U+FFFD.
[[nodiscard]] std::string decode_gate_output(std::string_view bytes);

}  // namespace qz::orchestration
