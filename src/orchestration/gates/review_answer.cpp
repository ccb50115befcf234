/*
 * Turns a reviewer's event stream into text, a terminal record and a judged verdict. Events pass
 * one by one through apply_review_agent_event, which grows the capture until a turn_complete event
 * yields the terminal record or a failure ends the turn. The capture is then flattened by
 * finish_review_output and handed to parse_review_verdict with the token of this review. Failures
 * of cost and token accounting carry the unattested usage wording, so that they can be told apart
 * from ordinary refusals.
 */
#include "orchestration/gates/review_answer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kCaptureExceeded = "Review gate output exceeded the 2 MiB capture limit";
constexpr std::string_view kVerdictPass = "ORCHESTRATION_VERDICT: PASS";
constexpr std::string_view kVerdictFail = "ORCHESTRATION_VERDICT: FAIL";
constexpr std::string_view kAttestationPrefix = "QUILLARBOR_REVIEW_ATTESTATION ";

// Clamps at the top because a wrapped sum would make an oversized capture look small and slip
// under the limit.
std::size_t saturating_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// Starts from the number of segments, so that even empty segments use up the limit. Segments "ab"
// and "" count as 2 + 2 + 0 = 4.
std::size_t completed_size(const ReviewOutputCapture& capture) {
  std::size_t size = capture.segments.size();
  for (const auto& segment : capture.segments) size = saturating_add(size, segment.size());
  return size;
}

const std::string* string_member(const json::Value& event, std::string_view key) {
  const json::Value* value = event.find(key);
  return value != nullptr ? value->as_string() : nullptr;
}

const json::Value* usage_member(const json::Value& event, std::string_view key) {
  const json::Value* usage = event.find("usage");
  return usage != nullptr ? usage->find(key) : nullptr;
}

std::string unattested(std::string_view text) { return unattested_usage_diagnostic(text).text(); }

}  // namespace

Result<void, std::string> append_review_output(ReviewOutputCapture& capture, std::string_view text) {
  // The size is checked before the append, so a refused text leaves the capture as it was. A total
  // of exactly kReviewCaptureLimit is still accepted.
  const std::size_t size = saturating_add(saturating_add(completed_size(capture), capture.pending.size()), text.size());
  if (size > kReviewCaptureLimit) return fail(std::string(kCaptureExceeded));
  capture.pending.append(text);
  return {};
}

// Event types not named here, and events without a string type, change nothing and let the turn go
// on. A failure is returned as text and leaves what was captured so far in place.
Result<ReviewEventOutcome, std::string> apply_review_agent_event(ReviewOutputCapture& capture, const json::Value& event) {
  const std::string* type = string_member(event, "type");
  if (type == nullptr) return ReviewEventOutcome{ReviewGoesOn{}};
  if (*type == "text_delta") {
    if (const std::string* text = string_member(event, "text")) QZ_TRY_VOID(append_review_output(capture, *text));
    return ReviewEventOutcome{ReviewGoesOn{}};
  }
  if (*type == "text_complete") {
    // The full text replaces the deltas gathered for this segment, which is why the size check
    // leaves out the pending bytes. Deltas "Hel" and "lo" followed by full_text "Hello" give one
    // segment "Hello", not the text twice. With full_text missing or empty, the deltas stand.
    if (const std::string* full = string_member(event, "full_text"); full != nullptr && !full->empty()) {
      if (saturating_add(completed_size(capture), full->size()) > kReviewCaptureLimit) {
        return fail(std::string(kCaptureExceeded));
      }
      capture.pending = *full;
    }
    // The exchange leaves pending empty for the next segment; without it the following deltas
    // would be appended to text already stored.
    capture.segments.push_back(std::exchange(capture.pending, {}));
    return ReviewEventOutcome{ReviewGoesOn{}};
  }
  if (*type == "turn_complete") {
    // Only unusable accounting fails here. A turn that ended badly still comes back as a terminal
    // record, with the reason in status_failure.
    QZ_TRY(ReviewTerminal terminal, read_review_terminal(event));
    return ReviewEventOutcome{std::move(terminal)};
  }
  if (*type == "process_error") {
    const std::string* error = string_member(event, "error");
    return fail(error != nullptr ? *error : std::string("Review agent process failed"));
  }
  if (*type == "process_exited") {
    const json::Value* code = event.find("exit_code");
    // Without an integer exit code that fits a signed 64-bit value, the failure is reported
    // without a number.
    const auto exit = code != nullptr && (code->is_i64() || code->is_u64()) ? code->as_i64() : std::nullopt;
    if (exit) return fail(fmt::format("Review agent process exited ({})", *exit));
    return fail(std::string("Review agent process exited"));
  }
  if (*type == "quota_exhausted") return fail(std::string("Review agent quota was exhausted before completion"));
  if (*type == "rate_limit_warning") {
    // Any other status is a mere warning and falls through to the end, where the turn goes on.
    if (const std::string* status = string_member(event, "rate_limit_status"); status != nullptr && *status == "rejected") {
      return fail(std::string("Review agent quota was rejected before completion"));
    }
  }
  return ReviewEventOutcome{ReviewGoesOn{}};
}

Result<ReviewTerminal, std::string> read_review_terminal(const json::Value& event) {
  ReviewTerminal terminal;
  // A missing or null cost is allowed and leaves cost_usd empty; zero is a valid cost. NaN,
  // infinities and negative numbers are refused, since they would spoil later sums and
  // comparisons.
  if (const json::Value* cost = event.find("cost_usd"); cost != nullptr && !cost->is_null()) {
    if (!cost->is_number()) return fail(unattested("review agent terminal cost_usd is not numeric"));
    const double value = *cost->as_f64();
    if (!std::isfinite(value) || value < 0) {
      return fail(unattested("review agent terminal cost_usd is not finite and non-negative"));
    }
    terminal.cost_usd = value;
  }
  // Both token counts are required as unsigned integers, unlike the duration below, which stays 0
  // when it is missing or has another type.
  const json::Value* input = usage_member(event, "input_tokens");
  if (input == nullptr || !input->is_u64()) return fail(unattested("review agent terminal omitted input_tokens"));
  terminal.input_tokens = *input->as_u64();
  const json::Value* output = usage_member(event, "output_tokens");
  if (output == nullptr || !output->is_u64()) return fail(unattested("review agent terminal omitted output_tokens"));
  terminal.output_tokens = *output->as_u64();
  if (const json::Value* duration = event.find("duration_ms"); duration != nullptr && duration->is_u64()) {
    terminal.duration_ms = *duration->as_u64();
  }
  // Stored instead of returned as an error, so the cost and tokens of a badly ended turn are not
  // lost.
  if (auto status = check_review_terminal_status(event); !status.has_value()) terminal.status_failure = status.error();
  return terminal;
}

Result<void, std::string> check_review_terminal_status(const json::Value& event) {
  const std::string* stop = string_member(event, "stop_reason");
  const std::string* terminal = string_member(event, "terminal_reason");
  // stop_reason must be present and name a success, while terminal_reason may be missing but must
  // not contradict it. "end_turn" alone passes; "end_turn" with a terminal_reason other than
  // "completed" fails.
  const bool stopped = stop != nullptr && (*stop == "end_turn" || *stop == "completed");
  if (stopped && (terminal == nullptr || *terminal == "completed")) return {};
  return fail(fmt::format(
      "Review agent turn ended without an explicit successful terminal status (stop_reason={}, terminal_reason={})",
      stop != nullptr && !stop->empty() ? *stop : "missing", terminal != nullptr ? *terminal : "missing"));
}

std::string finish_review_output(const ReviewOutputCapture& capture) {
  std::string out;
  // The line feed goes in only between non-empty texts: segments "a" and "" with pending "b" give
  // "a", a line feed, "b".
  auto add = [&](const std::string& text) {
    if (text.empty()) return;
    if (!out.empty()) out.push_back('\n');
    out.append(text);
  };
  for (const auto& segment : capture.segments) add(segment);
  add(capture.pending);
  return out;
}

ReviewVerdict parse_review_verdict(std::string_view output, std::string_view token) {
  // The verdict is judged on the non-empty lines, each trimmed; the text
  // shown keeps every other line as the reviewer wrote it.
  std::vector<std::string_view> lines;
  std::vector<std::string_view> shown;
  std::size_t verdicts = 0;
  std::size_t attestations = 0;
  // The bound includes output.size(), so a text that ends in a line feed yields one last empty
  // line and the join below restores that line feed. For "a" plus a line feed, start runs 0, 2, 3
  // and the loop stops at 3, past the size of 2.
  for (std::size_t start = 0; start <= output.size();) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    std::string_view raw = output.substr(start, end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // Hiding tests the raw line while counting tests the trimmed one, so an indented attestation
    // line is counted and also stays in the shown text.
    if (!raw.starts_with(kAttestationPrefix)) shown.push_back(raw);
    const std::string_view line = trim_white_space(raw);
    if (!line.empty()) lines.push_back(line);
    // Both verdicts share one counter, so an output that holds PASS and FAIL counts two and
    // matches neither pair.
    if (line == kVerdictPass || line == kVerdictFail) ++verdicts;
    // Counted whatever token follows, so a second attestation line with another token also spoils
    // the match.
    if (line.starts_with(kAttestationPrefix)) ++attestations;
    start = end + 1;
  }
  std::string kept = fmt::format("{}", fmt::join(shown, "\n"));
  const std::string pass_line = fmt::format("{}{}: PASS", kAttestationPrefix, token);
  const std::string fail_line = fmt::format("{}{}: FAIL", kAttestationPrefix, token);
  // Empty lines are not in this list, so blank lines between or after the pair do no harm, but any
  // other text after the attestation does. With token "t1" the last two lines must be the PASS
  // verdict and the attestation prefix followed by "t1: PASS".
  auto final_pair_is = [&](std::string_view verdict, std::string_view attestation) {
    return lines.size() >= 2 && lines[lines.size() - 2] == verdict && lines.back() == attestation && verdicts == 1 &&
           attestations == 1;
  };
  // Starts as a failure; only the exact PASS pair below can turn it into a success.
  ReviewVerdict verdict{.output = std::move(kept), .success = false, .error = std::nullopt};
  if (final_pair_is(kVerdictPass, pass_line)) {
    verdict.success = true;
  } else if (final_pair_is(kVerdictFail, fail_line)) {
    verdict.error = "The backend-attested reviewer rejected the frozen snapshot";
  } else {
    verdict.error = "Review output did not contain one matching backend-attested terminal verdict";
  }
  return verdict;
}

std::string review_usage_attestation_error(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // A text that already carries the prefix is returned trimmed, so passing an error through here
  // twice does not wrap it twice.
  if (trimmed.starts_with(kUnattestedUsagePrefix)) return std::string(trimmed);
  return unattested(fmt::format("private review ended after provider enqueue without complete terminal usage: {}",
                                trimmed));
}

}  // namespace qz::orchestration
