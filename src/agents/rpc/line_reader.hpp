#pragma once
// The lines of an agent's output stream: the one line splitter of every agent
// family's stdout and stderr readers.
//
// A line is the bytes up to the next line feed, without it and without one
// carriage return before it; the bytes after the last line feed form a last
// line. The stream ends at its end, on a read error and, when the rules ask
// for it, at a line that is not well-formed UTF-8.
//
// A line is held only up to a limit (LineRules::max_line_bytes): an agent
// that writes without a line feed would otherwise have its whole output held
// in memory. Past the limit the rest of the line is dropped as it arrives and,
// by the rules, either the line is reported at once as too long with no text
// (kSkip: parsed output, where a cut line means nothing) or its head, cut on
// a character boundary, is given as the line once it ends (kKeepHead: error
// output that people read). Either way the lines after it arrive as usual,
// the buffer never holds much more than the limit and one read, and every
// byte is looked at once.
//
// LineBuffer splits bytes read elsewhere (by a blocking read or an
// asynchronous one); LineReader reads them from a file descriptor through an
// 8192-byte buffer. Neither is thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qz::agents::rpc {

inline constexpr std::size_t kLineReadBuffer = 8192;
// The longest stdout line of an agent that is kept: far above the largest
// message an agent sends (a tool result carrying a whole file or an image in
// base64 is a few MiB), and as much as the bridge takes in one call body, yet
// a fixed bound on what one reader holds.
inline constexpr std::size_t kMaxAgentLineBytes = std::size_t{64} * 1024 * 1024;
// The longest stderr line that is kept (the head of a longer one): error
// output is kept only for the log and the exit report's tail, where a few
// KiB of a line say what it is.
inline constexpr std::size_t kMaxStderrLineBytes = 4096;

enum class LineEnd { kEndOfStream, kReadError, kNotUtf8 };

// What happens to a line longer than the limit.
enum class LongLines { kSkip, kKeepHead };

struct LineRules {
  std::size_t max_line_bytes = kMaxAgentLineBytes;
  LongLines long_lines = LongLines::kSkip;
  // Off: a line that is not UTF-8 is given like any other.
  bool end_at_malformed_utf8 = true;
};

// The rules of an agent's standard output and of its standard error.
[[nodiscard]] inline LineRules stdout_line_rules() { return {}; }
[[nodiscard]] inline LineRules stderr_line_rules() { return {kMaxStderrLineBytes, LongLines::kKeepHead, true}; }

// A line limit as people read it: "64 MiB", or "{n} bytes" when it is not a
// whole number of MiB.
[[nodiscard]] std::string line_limit_text(std::size_t limit);

// One line as the buffer gives it; `text` points into the buffer.
struct LineView {
  std::string_view text;
  // The line was longer than the limit: `text` is empty (kSkip) or its head
  // (kKeepHead).
  bool too_long = false;
};

struct Line {
  std::string text;
  bool too_long = false;
};

class LineBuffer {
 public:
  explicit LineBuffer(LineRules rules = {}) : rules_(rules) {}

  // Adds bytes read from the stream.
  void append(std::string_view bytes);
  // The next line of what was added, or nothing when more bytes are needed
  // or the stream has ended (see ended()). The text stays valid until the
  // next call of any of these.
  std::optional<LineView> next_line();
  // The stream gives no more bytes (`why`): at its end the bytes after the
  // last line feed are the last line; on a read error they are dropped.
  // Call once next_line() gives nothing.
  std::optional<LineView> finish(LineEnd why);

  [[nodiscard]] bool ended() const { return ended_; }
  // Why the stream ended; meaningful once ended().
  [[nodiscard]] LineEnd end() const { return end_; }
  // The memory the buffer holds for lines not yet taken.
  [[nodiscard]] std::size_t held_bytes() const { return pending_.capacity(); }

 private:
  std::optional<LineView> checked(std::string_view text, bool too_long);
  std::optional<LineView> past_the_limit(std::size_t feed);
  void compact();
  void end_with(LineEnd why);

  LineRules rules_;
  // Lines already taken are dropped from the front at the next append, so a
  // chunk of many lines costs one move of the unfinished rest.
  std::string pending_;
  std::size_t start_ = 0;
  // Where the search for the next line feed resumes.
  std::size_t scanned_ = 0;
  // Inside a line past the limit: its bytes are dropped up to its line feed.
  // With kKeepHead its head stays in pending_ from start_ on.
  bool dropping_ = false;
  // With kKeepHead: the kept head, up to head_end_, is a finished line.
  bool head_finished_ = false;
  std::size_t head_end_ = 0;
  bool ended_ = false;
  LineEnd end_ = LineEnd::kEndOfStream;
};

class LineReader {
 public:
  // Does not own the descriptor. A non-blocking descriptor is waited on
  // whenever it has nothing to read.
  explicit LineReader(int fd, LineRules rules = {}) : fd_(fd), buffer_(rules) {}

  // The next line, or nothing once the stream has ended (see end()). The
  // view stays valid until the next call.
  std::optional<LineView> next_view();
  std::optional<Line> next();
  // Why the stream ended; meaningful after next() gave nothing.
  [[nodiscard]] LineEnd end() const { return buffer_.end(); }
  // The errno of the failed read when end() is kReadError.
  [[nodiscard]] int read_error() const { return read_error_; }
  [[nodiscard]] std::size_t held_bytes() const { return buffer_.held_bytes(); }

 private:
  int fd_;
  LineBuffer buffer_;
  int read_error_ = 0;
};

}  // namespace qz::agents::rpc
