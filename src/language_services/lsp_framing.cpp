/*
 * Turns a byte stream from a language server into JSON messages and JSON messages back into framed
 * bytes. Reading goes from a ByteReader through FrameInput's buffer, which serves header lines and
 * then the body, so bytes read past one message are kept for the next. read_message checks sizes
 * before it allocates, and frame_message applies the same body limit on the way out. Reader
 * failures travel as text until read_message wraps them in a TransportError.
 */
#include "language_services/lsp_framing.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"

namespace qz::language_services {

std::string TransportError::display() const {
  switch (kind) {
    case TransportErrorKind::kStreamClosed:
      return "language server stream closed";
    case TransportErrorKind::kInvalidHeader:
      return "invalid LSP header: " + detail;
    case TransportErrorKind::kBodyTooLarge:
      return fmt::format("LSP body exceeds {} bytes", kMaxBodyBytes);
    case TransportErrorKind::kIo:
      return "language server I/O failed: " + detail;
    case TransportErrorKind::kInvalidJson:
      return "language server sent invalid JSON: " + detail;
  }
  // Reached only for a value outside the enumeration, since each listed case returns above.
  return "language server stream closed";
}

// The reader borrows the descriptor and never closes it. A result of 0 means end of stream, and a
// read interrupted by a signal is repeated.
ByteReader fd_reader(int fd) {
  return [fd](char* buffer, std::size_t capacity) -> Result<std::size_t, std::string> {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    }
  };
}

// Drops the bytes already consumed, then appends one block. This may move the buffer, so views
// into it must not be kept across a call. False means end of stream.
Result<bool, std::string> FrameInput::fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t had = buffer_.size();
  buffer_.resize(had + kFrameReadBlockBytes);
  auto got = reader_(buffer_.data() + had, kFrameReadBlockBytes);
  if (!got) {
    // Cuts off the unfilled block, so the unread bytes from before stay intact after an error.
    buffer_.resize(had);
    return fail(std::move(got).error());
  }
  buffer_.resize(had + *got);
  return *got > 0;
}

// Appends at most `limit` bytes of a line, newline included, and answers how many. With limit 4
// and "abcdef" plus a newline, `out` gets "abcd"; the rest stays for the next read, or is skipped
// up to the newline when `discard_rest` is set. At end of stream an unfinished line is answered as
// it is, and 0 means nothing was left.
Result<std::size_t, std::string> FrameInput::read_line(std::string& out, std::size_t limit, bool discard_rest) {
  std::size_t consumed = 0;
  bool kept_whole = false;
  for (;;) {
    if (start_ == buffer_.size()) {
      QZ_TRY(bool more, fill());
      if (!more) return consumed;
    }
    const std::string_view available(buffer_.data() + start_, buffer_.size() - start_);
    const std::size_t newline = available.find('\n');
    const std::size_t line_part = newline == std::string_view::npos ? available.size() : newline + 1;
    if (!kept_whole) {
      const std::size_t room = limit - std::min(limit, consumed);
      const std::size_t keep = std::min(room, line_part);
      out.append(available.substr(0, keep));
      consumed += keep;
      if (keep < line_part) {
        if (!discard_rest) {
          start_ += keep;
          return consumed;
        }
        // From here on the limit is used up, and the loop only skips until it has passed the
        // newline.
        kept_whole = true;
        start_ += keep;
        continue;
      }
      start_ += keep;
    } else {
      start_ += line_part;
    }
    if (newline != std::string_view::npos) return consumed;
  }
}

// Bytes copied before an error or an early end are already consumed, so a failed call cannot be
// repeated for the same data.
Result<void, std::string> FrameInput::read_exact(char* out, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count) {
    if (start_ == buffer_.size()) {
      QZ_TRY(bool more, fill());
      if (!more) return fail(std::string("unexpected end of stream"));
    }
    const std::size_t take = std::min(count - copied, buffer_.size() - start_);
    std::memcpy(out + copied, buffer_.data() + start_, take);
    copied += take;
    start_ += take;
  }
  return {};
}

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TransportError invalid_header(std::string text) { return {TransportErrorKind::kInvalidHeader, std::move(text)}; }

// An unsigned decimal with an optional leading '+': digits only, no overflow.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: at 1844674407370955161 a further digit 5 gives
    // exactly the 64-bit maximum and passes, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// After kInvalidJson the whole body has been consumed and the input stands at the next message.
// The header and size errors leave it inside the current one.
Result<json::Value, TransportError> read_message(FrameInput& input) {
  std::size_t header_bytes = 0;
  std::optional<std::uint64_t> length;
  for (;;) {
    std::string line;
    // One byte past the remaining budget is enough to know the block is too large.
    const std::size_t budget = kMaxHeaderBlockBytes - header_bytes + 1;
    auto read = input.read_line(line, budget);
    if (!read) return fail(TransportError{TransportErrorKind::kIo, std::move(read).error()});
    if (*read == 0) return fail(TransportError{TransportErrorKind::kStreamClosed});
    header_bytes += *read;
    if (header_bytes > kMaxHeaderBlockBytes) return fail(invalid_header("header block is too large"));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) break;
    // Checked before the line can be copied into an error's detail text.
    if (!is_valid_utf8(line)) return fail(invalid_header("header is not ASCII/UTF-8"));
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return fail(invalid_header(line));
    const std::string_view name = trim_white_space(std::string_view(line).substr(0, colon));
    // Other headers are skipped, but they still need a colon and count towards the block limit.
    if (!equals_ignoring_ascii_case(name, "content-length")) continue;
    if (length) return fail(invalid_header("duplicate Content-Length"));
    const auto value = parse_length(trim_white_space(std::string_view(line).substr(colon + 1)));
    if (!value) return fail(invalid_header(line));
    // Compared as 64 bits, before the narrowing cast and the allocation below, so an announced
    // huge length reserves no memory.
    if (*value > kMaxBodyBytes) return fail(TransportError{TransportErrorKind::kBodyTooLarge});
    length = *value;
  }
  if (!length) return fail(invalid_header("missing Content-Length"));
  std::string body(static_cast<std::size_t>(*length), '\0');
  if (auto read = input.read_exact(body.data(), body.size()); !read) {
    return fail(TransportError{TransportErrorKind::kIo, std::move(read).error()});
  }
  auto parsed = json::parse(body);
  if (!parsed) return fail(TransportError{TransportErrorKind::kInvalidJson, parsed.error().display()});
  return std::move(*parsed);
}

Result<std::string, TransportError> frame_message(const json::Value& message) {
  std::string body = json::to_string(message);
  if (body.size() > kMaxBodyBytes) return fail(TransportError{TransportErrorKind::kBodyTooLarge});
  // The length counts the bytes of the body, not its characters; the body {} is announced as 2.
  std::string framed = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  framed += body;
  return framed;
}

Result<void, TransportError> write_message(int fd, const json::Value& message) {
  // The frame is complete before the first write, so a message over the limit puts nothing on the
  // stream.
  QZ_TRY(std::string framed, frame_message(message));
  if (auto written = write_all(fd, framed); !written) {
    return fail(TransportError{TransportErrorKind::kIo, written.error().display()});
  }
  return {};
}

}  // namespace qz::language_services
