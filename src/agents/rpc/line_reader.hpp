#pragma once
// LineReader: the lines of an agent's output stream, read through an 8192-byte
// buffer from a blocking file descriptor.
//
// A line is the bytes up to the next line feed, without it and without one
// carriage return before it; the bytes after the last line feed form a last
// line. The stream ends (next() gives nothing) at its end, on a read error,
// at a line that is not well-formed UTF-8, and at a line longer than the
// limit (an unbounded line would hold the whole output in memory).
// Not thread-safe; one reader per stream. Does not own the descriptor.

#include <cstddef>
#include <optional>
#include <string>

namespace qz::agents::rpc {

inline constexpr std::size_t kLineReadBuffer = 8192;
inline constexpr std::size_t kMaxAgentLineBytes = std::size_t{64} * 1024 * 1024;

enum class LineEnd { kEndOfStream, kReadError, kNotUtf8, kTooLong };

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_line_bytes = kMaxAgentLineBytes)
      : fd_(fd), max_line_bytes_(max_line_bytes) {}

  // The next line, or nothing once the stream has ended (see end()).
  std::optional<std::string> next();
  // Why the stream ended; meaningful after next() gave nothing.
  [[nodiscard]] LineEnd end() const { return end_; }

 private:
  std::optional<std::string> finish_line(std::size_t length, std::size_t skip);

  int fd_;
  std::size_t max_line_bytes_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
  LineEnd end_ = LineEnd::kEndOfStream;
};

}  // namespace qz::agents::rpc
