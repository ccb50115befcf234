#pragma once
// The stream parser of one Claude Code CLI process: turns the CLI's standard
// output, one JSON object per line, into RawStreamEvents in line order.
//
// StreamParser holds the per-process state and handles one line at a time;
// the session's output task (stream_routing_task.hpp) reads the pipe and
// feeds it. A line is trimmed of
// Unicode white space (blank lines leave no trace), copied to the raw stream
// log when one is open, parsed once into a JSON value tree, unwrapped and
// decoded. A line that does not parse or decode (a line that is not UTF-8
// included) is logged at warn and skipped. When the first five non-blank lines
// of the process all fail, one diagnostic text goes to the diagnostics
// callback, at most once per process and never after a valid event.
//
// A line longer than the limit (64 MiB) is not held: the reader drops it as
// it arrives, and it counts as an unparseable line. The first such line of a
// process is told on the diagnostics callback even after valid events, since
// output was lost, unless a diagnostic went already (one per process).
//
// Log target quillarbor_lib::agents::claude_code::stream_parser.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/claude_code/stream/stream_records.hpp"
#include "agents/rpc/line_reader.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::claude_code {

inline constexpr std::uint32_t kUnparseableStartThreshold = 5;
inline constexpr std::size_t kDiagnosticLineCut = 200;

// "{count} consecutive un-parseable lines from the CLI before any valid
// event. First offending line: {line}", the line cut after 200 bytes (on a
// character boundary, never inside one) with "…" appended.
[[nodiscard]] std::string unparseable_start_diagnostic(std::uint32_t count, std::string_view line);
// "an output line longer than {limit} was skipped" (line_limit_text).
[[nodiscard]] std::string over_long_line_diagnostic(std::size_t limit);

class StreamParser {
 public:
  // Receives the diagnostic text; it may wait for room in its channel.
  using DiagnosticSink = std::function<void(std::string)>;

  // `raw_log` (may be empty) receives every non-blank trimmed line and a line
  // feed; its write failures are ignored. Without `diagnostics` no diagnostic
  // is ever built.
  StreamParser(fs::UniqueFd raw_log, DiagnosticSink diagnostics);
  StreamParser();

  // One line as read, without its line feed. The event when the line decodes.
  std::optional<RawStreamEvent> handle_line(std::string_view line);
  // A line over `limit` bytes that the reader skipped.
  void handle_over_long_line(std::size_t limit);

  [[nodiscard]] std::uint32_t consecutive_failures() const { return consecutive_failures_; }
  [[nodiscard]] bool seen_valid_event() const { return seen_valid_event_; }

 private:
  void count_failure(std::string_view line);

  fs::UniqueFd raw_log_;
  DiagnosticSink diagnostics_;
  std::uint32_t consecutive_failures_ = 0;
  bool seen_valid_event_ = false;
  bool diagnostic_sent_ = false;
};

}  // namespace qz::agents::claude_code
