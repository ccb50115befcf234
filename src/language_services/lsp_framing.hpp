#pragma once
// The Content-Length framing of the language-server protocol, both ways,
// with its bounds: a header block of at most 16 KiB and a body of at most
// 8 MiB, each checked before anything of that size is read or allocated.
//
//   FrameInput input(fd_reader(stdout_fd));
//   auto message = read_message(input);            // blocking
//   auto written = write_message(stdin_fd, value);  // blocking
//
// Reads and writes block: they run on the server's own I/O threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::language_services {

inline constexpr std::size_t kMaxHeaderBlockBytes = 16384;
inline constexpr std::size_t kMaxBodyBytes = 8388608;
inline constexpr std::size_t kFrameReadBlockBytes = 8192;

enum class TransportErrorKind : std::uint8_t { kStreamClosed, kInvalidHeader, kBodyTooLarge, kIo, kInvalidJson };

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::kStreamClosed;
  std::string detail = {};

  // "language server stream closed", "invalid LSP header: {}", "LSP body
  // exceeds 8388608 bytes", "language server I/O failed: {}", "language
  // server sent invalid JSON: {}".
  [[nodiscard]] std::string display() const;
};

// Reads at most `capacity` bytes into `buffer`: the count (0 at the end of
// the stream) or the error's text.
using ByteReader = std::function<Result<std::size_t, std::string>(char* buffer, std::size_t capacity)>;

// A ByteReader over a descriptor (retried on EINTR; not owned).
[[nodiscard]] ByteReader fd_reader(int fd);

// Buffered input, read in blocks of 8 KiB.
class FrameInput {
 public:
  explicit FrameInput(ByteReader reader) : reader_(std::move(reader)) {}

  // Appends the bytes up to and including the next line feed, but at most
  // `limit` of them; answers how many it consumed (0 at the end of the
  // stream). A longer line is left partly unread unless `discard_rest`, which
  // consumes it up to its line feed without keeping it.
  Result<std::size_t, std::string> read_line(std::string& out, std::size_t limit, bool discard_rest = false);
  // Exactly `count` bytes; an early end of the stream is an error.
  Result<void, std::string> read_exact(char* out, std::size_t count);

 private:
  Result<bool, std::string> fill();  // false at the end of the stream

  ByteReader reader_;
  std::string buffer_;
  std::size_t start_ = 0;
};

Result<json::Value, TransportError> read_message(FrameInput& input);

// The framed text of one message: "Content-Length: {n}\r\n\r\n" and the compact body.
Result<std::string, TransportError> frame_message(const json::Value& message);

// frame_message written whole to `fd`; a write error (EPIPE included) is kIo.
Result<void, TransportError> write_message(int fd, const json::Value& message);

}  // namespace qz::language_services
