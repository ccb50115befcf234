#pragma once
// The lines of an agent's output stream.
//
// A line is the bytes up to the next line feed, without it and without one
// carriage return before it; the bytes after the last line feed form a last
// line. The stream ends at its end, on a read error, at a line that is not
// well-formed UTF-8, and at a line longer than the limit (an unbounded line
// would hold the whole output in memory).
//
// LineBuffer splits bytes read elsewhere (by a blocking read or an
// asynchronous one); LineReader reads them from a blocking file descriptor
// through an 8192-byte buffer. Neither is thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qz::agents::rpc {

inline constexpr std::size_t kLineReadBuffer = 8192;
inline constexpr std::size_t kMaxAgentLineBytes = std::size_t{64} * 1024 * 1024;

enum class LineEnd { kEndOfStream, kReadError, kNotUtf8, kTooLong };

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line_bytes = kMaxAgentLineBytes) : max_line_bytes_(max_line_bytes) {}

  // Adds bytes read from the stream.
  void append(std::string_view bytes);
  // The next whole line of what was added, or nothing when more bytes are
  // needed or the stream has ended (see ended()). The line points into the
  // buffer: it stays valid until the next append().
  std::optional<std::string_view> next_line();
  // The stream gives no more bytes (`why`): at its end the bytes after the
  // last line feed are the last line; on a read error they are dropped.
  std::optional<std::string_view> finish(LineEnd why);

  [[nodiscard]] bool ended() const { return ended_; }
  // Why the stream ended; meaningful once ended().
  [[nodiscard]] LineEnd end() const { return end_; }

 private:
  std::optional<std::string_view> take_line(std::size_t feed, std::size_t skip);
  void end_with(LineEnd why);

  std::size_t max_line_bytes_;
  // Lines already taken are dropped from the front at the next append, so a
  // chunk of many lines costs one move of the unfinished rest.
  std::string pending_;
  std::size_t start_ = 0;
  // Where the search for the next line feed resumes.
  std::size_t scanned_ = 0;
  bool ended_ = false;
  LineEnd end_ = LineEnd::kEndOfStream;
};

class LineReader {
 public:
  // Does not own the descriptor.
  explicit LineReader(int fd, std::size_t max_line_bytes = kMaxAgentLineBytes) : fd_(fd), buffer_(max_line_bytes) {}

  // The next line, or nothing once the stream has ended (see end()).
  std::optional<std::string> next();
  // Why the stream ended; meaningful after next() gave nothing.
  [[nodiscard]] LineEnd end() const { return buffer_.end(); }

 private:
  int fd_;
  LineBuffer buffer_;
};

}  // namespace qz::agents::rpc
