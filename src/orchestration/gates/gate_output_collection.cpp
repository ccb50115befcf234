#include "orchestration/gates/gate_output_collection.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/utf8.hpp"

namespace qz::orchestration {
namespace {

using Joined = Result<Result<std::string, IoError>, rt::JoinError>;

Result<GateOutput, std::string> judge(Joined out, Joined err) {
  if (!out.has_value()) return fail("Command gate stdout task failed: " + out.error().display());
  if (!out->has_value()) return fail("Cannot read command gate stdout: " + out->error().display());
  if (!err.has_value()) return fail("Command gate stderr task failed: " + err.error().display());
  if (!err->has_value()) return fail("Cannot read command gate stderr: " + err->error().display());
  return GateOutput{std::move(**out), std::move(**err)};
}

}  // namespace

boost::asio::awaitable<Result<GateOutput, std::string>> collect_command_gate_output(GateStreamTask& stdout_task,
                                                                                   GateStreamTask& stderr_task) {
  Joined out = co_await stdout_task.join();
  Joined err = co_await stderr_task.join();
  co_return judge(std::move(out), std::move(err));
}

boost::asio::awaitable<Result<GateOutput, std::string>> collect_stopped_gate_output(GateStreamTask& stdout_task,
                                                                                   GateStreamTask& stderr_task,
                                                                                   std::uint32_t pid,
                                                                                   std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto remaining = [&] {
    return std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
  };
  std::optional<Joined> out = co_await stdout_task.join_with_deadline(remaining(), sync::OnDeadline::kLeaveRunning);
  std::optional<Joined> err;
  if (out) err = co_await stderr_task.join_with_deadline(remaining(), sync::OnDeadline::kLeaveRunning);
  if (!out || !err) {
    stdout_task.abort();
    stderr_task.abort();
    co_return fail(fmt::format("Command gate PID {} stopped but its output pipes did not close", pid));
  }
  co_return judge(std::move(*out), std::move(*err));
}

std::string decode_gate_output(std::string_view bytes) { return to_valid_utf8(bytes); }

}  // namespace qz::orchestration
