#include "agents/claude_code/stream/stream_parser.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "agents/claude_code/stream/partial_message_fast_path.hpp"
#include "agents/claude_code/stream/stream_decode.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"

namespace qz::agents::claude_code {
namespace {

constexpr std::string_view kParserTarget = "quillarbor_lib::agents::claude_code::stream_parser";

// The longest prefix of at most `limit` bytes that ends on a character
// boundary (never inside a UTF-8 sequence).
std::string_view cut_on_character_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

}  // namespace

std::string unparseable_start_diagnostic(std::uint32_t count, std::string_view line) {
  std::string quoted(cut_on_character_boundary(line, kDiagnosticLineCut));
  if (quoted.size() < line.size()) quoted += "\xE2\x80\xA6";
  return fmt::format(
      "{} consecutive un-parseable lines from the CLI before any valid event. First offending line: {}", count,
      quoted);
}

StreamParser::StreamParser(fs::UniqueFd raw_log, DiagnosticSink diagnostics)
    : raw_log_(std::move(raw_log)), diagnostics_(std::move(diagnostics)) {}

StreamParser::StreamParser() = default;

std::optional<RawStreamEvent> StreamParser::handle_line(std::string_view raw_line) {
  const std::string_view line = trim_white_space(raw_line);
  if (line.empty()) return std::nullopt;

  if (raw_log_.get() >= 0) {
    (void)write_all(raw_log_.get(), line);
    (void)write_all(raw_log_.get(), "\n");
  }
  QZ_LOG_TRACE(kParserTarget, "Raw NDJSON: {}", line);

  std::optional<RawStreamEvent> event = try_decode_partial_message_line(line);
  if (!event) {
    auto parsed = json::parse(line);
    if (!parsed) {
      // A line that is not UTF-8 never parses; it is skipped like any other
      // and reading goes on (the CLI would block on a full pipe otherwise).
      if (!is_valid_utf8(line)) {
        const std::string shown = to_valid_utf8(line);
        QZ_LOG_WARN(kParserTarget, "Failed to parse NDJSON line: {} \xE2\x80\x94 raw: {}",
                    "stream output line is not valid UTF-8", shown);
        count_failure(shown);
        return std::nullopt;
      }
      QZ_LOG_WARN(kParserTarget, "Failed to parse NDJSON line: {} \xE2\x80\x94 raw: {}", parsed.error().display(),
                  line);
      count_failure(line);
      return std::nullopt;
    }
    auto unwrapped = unwrap_stream_event(std::move(*parsed));
    if (auto* decoded = std::get_if<RawStreamEvent>(&unwrapped)) {
      event = std::move(*decoded);
    } else {
      auto result = decode_stream_event(std::move(std::get<json::Value>(unwrapped)));
      if (!result) {
        QZ_LOG_WARN(kParserTarget, "Failed to parse NDJSON event: {} \xE2\x80\x94 raw: {}", result.error().display(),
                    line);
        count_failure(line);
        return std::nullopt;
      }
      event = std::move(*result);
    }
  }
  consecutive_failures_ = 0;
  seen_valid_event_ = true;
  return event;
}

void StreamParser::count_failure(std::string_view line) {
  if (consecutive_failures_ < UINT32_MAX) ++consecutive_failures_;
  if (consecutive_failures_ < kUnparseableStartThreshold || diagnostic_sent_ || seen_valid_event_ || !diagnostics_) {
    return;
  }
  // The line in hand is the fifth failure: no earlier one is kept.
  diagnostic_sent_ = true;
  diagnostics_(unparseable_start_diagnostic(consecutive_failures_, line));
}

void run_stream_parser(int stdout_fd, StreamEventSender events, StreamParser parser) {
  std::vector<char> buffer(kStreamReadBufferSize);
  std::string pending;
  // Hands every complete line of `pending` on; false once the receiver is gone.
  const auto handle = [&](std::string_view line) {
    auto event = parser.handle_line(line);
    if (!event) return true;
    if (events.send(std::move(*event))) return true;
    QZ_LOG_DEBUG(kParserTarget, "Stream parser: receiver dropped, stopping");
    return false;
  };
  while (true) {
    const ssize_t got = ::read(stdout_fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking pipe: wait until the CLI writes more (or closes it).
        pollfd readable{stdout_fd, POLLIN, 0};
        if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      QZ_LOG_WARN(kParserTarget, "Stream parser: read error: {}", std::strerror(errno));
      return;
    }
    if (got == 0) break;
    std::size_t start = 0;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    for (std::size_t newline = chunk.find('\n'); newline != std::string_view::npos;
         newline = chunk.find('\n', start)) {
      bool go_on = true;
      if (pending.empty()) {
        go_on = handle(chunk.substr(start, newline - start));
      } else {
        pending.append(chunk.substr(start, newline - start));
        go_on = handle(pending);
        pending.clear();
      }
      if (!go_on) return;
      start = newline + 1;
    }
    pending.append(chunk.substr(start));
  }
  if (!pending.empty() && !handle(pending)) return;
  QZ_LOG_DEBUG(kParserTarget, "Stream parser: stdout closed");
}

}  // namespace qz::agents::claude_code
