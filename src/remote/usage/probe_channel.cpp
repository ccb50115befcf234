/*
 * Turns a child's output pipe into whole lines under a deadline, and writes requests to its input
 * pipe. Each read_line call first serves what the line buffer already holds, then alternates
 * between poll and read until a line, the end, an error or the deadline comes up.
 */
#include "remote/usage/probe_channel.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/io_error.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::remote {
namespace {

// A line that is not UTF-8 is simply not a JSON answer: it is given like
// any other and skipped by the probe.
agents::rpc::LineRules probe_line_rules() {
  agents::rpc::LineRules rules;
  rules.end_at_malformed_utf8 = false;
  return rules;
}

ProbeRead line_of(const agents::rpc::LineView& view) {
  return ProbeRead{ProbeRead::Kind::kLine, std::string(view.text)};
}

}  // namespace

PipeProbeChannel::PipeProbeChannel(fs::UniqueFd in, fs::UniqueFd out, std::chrono::steady_clock::time_point deadline)
    : in_(std::move(in)), out_(std::move(out)), deadline_(deadline), buffer_(probe_line_rules()) {}

ProbeRead PipeProbeChannel::read_line() {
  while (true) {
    // Buffered lines go out before the clock is checked: a chunk with three lines serves three
    // calls from a single read.
    if (auto line = buffer_.next_line()) return line_of(*line);
    if (buffer_.ended()) return ProbeRead{ProbeRead::Kind::kEnd, {}};
    // The cast truncates, so 0.6 ms left counts as 0 and times out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ProbeRead{ProbeRead::Kind::kTimedOut, {}};
    pollfd watched{.fd = out_.get(), .events = POLLIN, .revents = 0};
    // The cap keeps the value within int for a distant deadline. With 90 s left, poll waits up to
    // 60 s, returns 0, and the next pass waits the remaining 30 s.
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ProbeRead{ProbeRead::Kind::kReadError, IoError::from_errno(errno).display()};
    }
    if (ready == 0) continue;
    std::array<char, agents::rpc::kLineReadBuffer> chunk{};
    const ssize_t got = ::read(out_.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const std::string error = IoError::from_errno(errno).display();
      buffer_.finish(agents::rpc::LineEnd::kReadError);
      return ProbeRead{ProbeRead::Kind::kReadError, error};
    }
    if (got == 0) {
      // Output may stop without a final line feed; the text left over is still given as a line.
      if (auto last = buffer_.finish(agents::rpc::LineEnd::kEndOfStream)) return line_of(*last);
      return ProbeRead{ProbeRead::Kind::kEnd, {}};
    }
    buffer_.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
}

void PipeProbeChannel::write(std::string_view bytes) {
  if (!in_.is_valid()) return;
  // Writing to a pipe whose reader has gone raises SIGPIPE, which by default kills the process.
  // The block must outlive the loop, so that the failure shows up as a write error instead.
  process::PipeSignalBlock no_signal;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(in_.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A pipe may take fewer bytes than offered, so the rest is sent on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace qz::remote
