#pragma once
// A private review's answer: the reviewer's event stream collected into a
// bounded capture, the end of its turn read for cost, tokens and duration,
// and the verdict judged. The reviewer passes only with the exact final pair
// of lines the review prompt asks for, carrying this review's attestation
// token byte for byte, each kind of line occurring once in the whole output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

inline constexpr std::size_t kReviewCaptureLimit = 2'097'152;

// Completed text segments and the pending one. Its counted size is the
// number of segments plus their bytes plus the pending bytes, saturating.
struct ReviewOutputCapture {
  std::vector<std::string> segments;
  std::string pending;
};

struct ReviewTerminal {
  std::optional<double> cost_usd;
  std::optional<std::string> status_failure;  // the turn did not end successfully
  std::uint64_t duration_ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct ReviewGoesOn {};
using ReviewEventOutcome = std::variant<ReviewGoesOn, ReviewTerminal>;

// One agent event (a JSON object with a string `type`); a failure text ends
// the turn as failed.
Result<ReviewEventOutcome, std::string> apply_review_agent_event(ReviewOutputCapture& capture, const json::Value& event);
Result<void, std::string> append_review_output(ReviewOutputCapture& capture, std::string_view text);
Result<ReviewTerminal, std::string> read_review_terminal(const json::Value& event);
Result<void, std::string> check_review_terminal_status(const json::Value& event);
// The non-empty segments, then the pending text when not empty, joined by
// line feeds.
[[nodiscard]] std::string finish_review_output(const ReviewOutputCapture& capture);

struct ReviewVerdict {
  // The reviewer's lines as written (a carriage return ending a line
  // dropped), without the lines that begin with the attestation marker.
  std::string output;
  bool success = false;
  std::optional<std::string> error;
};
[[nodiscard]] ReviewVerdict parse_review_verdict(std::string_view output, std::string_view token);

// A failure after the prompt reached the provider counts as unattested usage.
[[nodiscard]] std::string review_usage_attestation_error(std::string_view text);

}  // namespace qz::orchestration
