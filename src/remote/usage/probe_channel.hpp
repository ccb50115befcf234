#pragma once
// The two pipes a usage probe talks over: lines from the CLI's standard
// output, and writes to its standard input. The probes are written against
// this interface so their conversations can be checked line by line; the
// pipe form bounds every read by the run's deadline.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "agents/rpc/line_reader.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::remote {

struct ProbeRead {
  enum class Kind : std::uint8_t { kLine, kEnd, kReadError, kTimedOut };
  Kind kind = Kind::kEnd;
  std::string text;  // the line (no line feed, no carriage return before it), or the read error
};

// How a probe stopped without an answer: its own failure text, or the run's
// time limit (whose message the caller words).
struct ProbeStop {
  bool timed_out = false;
  std::string message;
};

template <class T>
using ProbeResult = Result<T, ProbeStop>;

class ProbeChannel {
 public:
  virtual ~ProbeChannel() = default;
  virtual ProbeRead read_line() = 0;
  // Writes and flushes; a failure is ignored (a CLI that cannot be written
  // to ends its output, which the reader then sees).
  virtual void write(std::string_view bytes) = 0;
};

// Reads `out` and writes `in` (which may be closed: writes then do nothing)
// until `deadline`; past it every read answers kTimedOut.
class PipeProbeChannel final : public ProbeChannel {
 public:
  PipeProbeChannel(fs::UniqueFd in, fs::UniqueFd out, std::chrono::steady_clock::time_point deadline);
  ProbeRead read_line() override;
  void write(std::string_view bytes) override;
  // A new limit for the reads that follow.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

 private:
  fs::UniqueFd in_;
  fs::UniqueFd out_;
  std::chrono::steady_clock::time_point deadline_;
  agents::rpc::LineBuffer buffer_;
};

}  // namespace qz::remote
