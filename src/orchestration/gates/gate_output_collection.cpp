/*
 * Joins the two reader tasks in time slices and turns their outcomes into one result. Finished
 * outcomes are kept in the collector between slices, so a caller may call `join_within`
 * repeatedly, then `judge` once it reports true. The free functions drive that sequence, either
 * without an overall limit or with one grace period that ends in an abort.
 */
#include "orchestration/gates/gate_output_collection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/utf8.hpp"

namespace qz::orchestration {

boost::asio::awaitable<bool> GateOutputCollector::join_within(std::chrono::steady_clock::duration limit) {
  // One deadline covers both joins: with a limit of 2000 ms and standard output ending after 1500
  // ms, standard error gets the remaining 500 ms. The clamp to zero keeps a late second join from
  // receiving a negative limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining = [&] {
    return std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
  };
  if (!out_) {
    // `kLeaveRunning` lets the reader go on after the deadline, so an empty result means "not yet"
    // and a later slice can join the same task.
    std::optional<Joined> out = co_await stdout_task_.join_with_deadline(remaining(), sync::OnDeadline::kLeaveRunning);
    if (out) out_.emplace(std::move(*out));
  }
  if (out_ && !err_) {
    std::optional<Joined> err = co_await stderr_task_.join_with_deadline(remaining(), sync::OnDeadline::kLeaveRunning);
    if (err) err_.emplace(std::move(*err));
  }
  co_return joined();
}

void GateOutputCollector::abort() {
  // An outcome already stored means that task was joined, so the abort goes just to a reader that
  // is still outstanding.
  if (!out_) stdout_task_.abort();
  if (!err_) stderr_task_.abort();
}

Result<GateOutput, std::string> GateOutputCollector::judge() {
  if (!out_ || !err_) return fail(std::string("Command gate output was not collected"));
  Joined& out = *out_;
  Joined& err = *err_;
  if (!out.has_value()) return fail("Command gate stdout task failed: " + out.error().display());
  if (!out->has_value()) return fail("Cannot read command gate stdout: " + out->error().display());
  if (!err.has_value()) return fail("Command gate stderr task failed: " + err.error().display());
  if (!err->has_value()) return fail("Cannot read command gate stderr: " + err->error().display());
  // The bytes are moved out of the stored outcomes, so call this once per collector.
  return GateOutput{std::move(**out), std::move(**err)};
}

boost::asio::awaitable<Result<GateOutput, std::string>> collect_command_gate_output(GateStreamTask& stdout_task,
                                                                                   GateStreamTask& stderr_task) {
  GateOutputCollector collector(stdout_task, stderr_task);
  // The 24 hours are a slice, not a limit: when one passes, the loop starts another.
  bool joined = false;
  while (!joined) joined = co_await collector.join_within(std::chrono::hours(24));
  co_return collector.judge();
}

boost::asio::awaitable<Result<GateOutput, std::string>> collect_stopped_gate_output(GateOutputCollector& collector,
                                                                                   std::uint32_t pid,
                                                                                   std::chrono::milliseconds grace) {
  const bool joined = co_await collector.join_within(grace);
  if (!joined) {
    collector.abort();
    co_return fail(fmt::format("Command gate PID {} stopped but its output pipes did not close", pid));
  }
  co_return collector.judge();
}

boost::asio::awaitable<Result<GateOutput, std::string>> collect_stopped_gate_output(GateStreamTask& stdout_task,
                                                                                   GateStreamTask& stderr_task,
                                                                                   std::uint32_t pid,
                                                                                   std::chrono::milliseconds grace) {
  GateOutputCollector collector(stdout_task, stderr_task);
  co_return co_await collect_stopped_gate_output(collector, pid, grace);
}

std::string decode_gate_output(std::string_view bytes) { return to_valid_utf8(bytes); }

}  // namespace qz::orchestration
