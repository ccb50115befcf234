/*
 * Turns one line of output at a time into at most one event, and keeps the failure state that
 * decides whether a diagnostic is raised. A line first goes to a fast decoder for partial
 * messages; when that gives nothing, it is parsed into a tree, unwrapped and decoded. A failing
 * step logs, counts the failure and yields no event, so the caller can go on with the next line.
 * Both kinds of diagnostic share one flag, so whichever is raised first silences the other.
 */
#include "agents/claude_code/stream/stream_parser.hpp"

#include <utility>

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

}  // namespace

std::string unparseable_start_diagnostic(std::uint32_t count, std::string_view line) {
  std::string quoted(utf8_prefix(line, kDiagnosticLineCut));
  // A shorter copy means the line was cut. A two-byte character lying across bytes 200 and 201 is
  // left out whole, which gives 199 bytes and then the ellipsis.
  if (quoted.size() < line.size()) quoted += "\xE2\x80\xA6";
  return fmt::format(
      "{} consecutive un-parseable lines from the CLI before any valid event. First offending line: {}", count,
      quoted);
}

std::string over_long_line_diagnostic(std::size_t limit) {
  return fmt::format("an output line longer than {} was skipped", rpc::line_limit_text(limit));
}

StreamParser::StreamParser(fs::UniqueFd raw_log, DiagnosticSink diagnostics)
    : raw_log_(std::move(raw_log)), diagnostics_(std::move(diagnostics)) {}

StreamParser::StreamParser() = default;

std::optional<RawStreamEvent> StreamParser::handle_line(std::string_view raw_line) {
  const std::string_view line = trim_white_space(raw_line);
  if (line.empty()) return std::nullopt;

  // Written before any decoding, so that lines which fail below are in the raw log too.
  if (raw_log_.get() >= 0) {
    (void)write_all(raw_log_.get(), line);
    (void)write_all(raw_log_.get(), "\n");
  }
  QZ_LOG_TRACE(kParserTarget, "Raw NDJSON: {}", log::clip(line));

  // Nothing here is not a failure; it only sends the line on to the full parse.
  std::optional<RawStreamEvent> event = try_decode_partial_message_line(line);
  if (!event) {
    auto parsed = json::parse(line);
    if (!parsed) {
      // A line that is not UTF-8 never parses; it is skipped like any other
      // and reading goes on (the CLI would block on a full pipe otherwise).
      if (!is_valid_utf8(line)) {
        // Clipped and repaired once, then used for both the log and the diagnostic, so neither
        // receives the broken bytes.
        const std::string shown = to_valid_utf8(log::clip(line));
        QZ_LOG_WARN(kParserTarget, "Failed to parse NDJSON line: {} \xE2\x80\x94 raw: {}",
                    "stream output line is not valid UTF-8", shown);
        count_failure(shown);
        return std::nullopt;
      }
      QZ_LOG_WARN(kParserTarget, "Failed to parse NDJSON line: {} \xE2\x80\x94 raw: {}", parsed.error().display(),
                  log::clip(line));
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
                    log::clip(line));
        count_failure(line);
        return std::nullopt;
      }
      event = std::move(*result);
    }
  }
  // Four failures, one valid event and five more failures raise no start diagnostic: the count
  // begins again, and the flag below rules that diagnostic out for good.
  consecutive_failures_ = 0;
  seen_valid_event_ = true;
  return event;
}

void StreamParser::handle_over_long_line(std::size_t limit) {
  QZ_LOG_WARN(kParserTarget,
              "Failed to parse NDJSON line: stream output line is longer than {} bytes \xE2\x80\x94 raw: (not kept)",
              limit);
  // Stops at the maximum, since wrapping to zero would make a long run of failures look like none.
  if (consecutive_failures_ < UINT32_MAX) ++consecutive_failures_;
  if (diagnostic_sent_ || !diagnostics_) return;
  // Set before the call, so the one diagnostic counts as spent even if the callback throws.
  diagnostic_sent_ = true;
  diagnostics_(over_long_line_diagnostic(limit));
}

void StreamParser::count_failure(std::string_view line) {
  if (consecutive_failures_ < UINT32_MAX) ++consecutive_failures_;
  // Failures one to four return here and the fifth goes on, provided no event has decoded yet.
  if (consecutive_failures_ < kUnparseableStartThreshold || diagnostic_sent_ || seen_valid_event_ || !diagnostics_) {
    return;
  }
  // The line in hand is the fifth failure: no earlier one is kept.
  diagnostic_sent_ = true;
  diagnostics_(unparseable_start_diagnostic(consecutive_failures_, line));
}

}  // namespace qz::agents::claude_code
