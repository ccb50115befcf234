/*
 * Opens and closes the accounting of one prompt turn and classifies the texts and numbers found at
 * its end. Opening records the running cost and empties the accumulator; closing drains it under
 * the turn lock and builds the events from local copies after release. The completed flag ties the
 * two together: a close sets it and only the next opening clears it. The session lock and the turn
 * lock are taken one after the other, never nested.
 */
#include "agents/acp/acp_turn_outcome.hpp"

#include <array>
#include <chrono>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/agent_capabilities.hpp"
#include "core/log/log.hpp"

namespace qz::agents::acp {

namespace acp_turn_outcome_detail {

constexpr std::string_view kAcpEventsTarget = "quillarbor_lib::agents::acp::events";

// Changes A to Z only, so the result does not depend on the locale and the bytes of UTF-8
// characters pass through as they are.
std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// A plain substring search that also matches inside longer words. The needles must be lower case,
// because callers pass lowered text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace acp_turn_outcome_detail

void begin_acp_turn(const AcpSharedState& state) {
  // The session guard is a temporary that ends with this statement, so its lock is free again
  // before the turn lock is taken.
  const AcpSharedTurn turn = state->lock()->turn;
  auto t = turn->lock();
  // The running total carries on across turns, so a turn's cost is a difference: 0.30 here and
  // 0.42 at the close make 0.12.
  t->cost_at_turn_start = t->cumulative_cost_usd;
  t->last_total_tokens.reset();
  t->turn_usage_snapshot.reset();
  t->message_text.clear();
  t->thought_text.clear();
  t->turn_started_at = std::chrono::steady_clock::now();
  t->turn_tool_calls.clear();
  // Arms the next close; with the flag left set, finish_acp_turn would return no events for this
  // turn.
  t->turn_completed = false;
}

std::vector<agents::FrontendEvent> finish_acp_turn(const AcpSharedState& state, AgentId agent,
                                                        std::string_view session_id, const AcpTurnResult& result) {
  namespace fe = agents::frontend_event;
  const AcpSharedTurn turn = state->lock()->turn;
  std::optional<double> turn_cost;
  std::string message_text;
  std::string thought_text;
  std::optional<std::uint64_t> duration_ms;
  std::optional<AcpUsageSnapshot> snapshot;
  {
    auto t = turn->lock();
    // Test and set happen under one lock, so of two closes that race only one gets past this
    // point.
    if (t->turn_completed) {
      QZ_LOG_WARN(acp_turn_outcome_detail::kAcpEventsTarget,
                  "[acp {}] duplicate turn completion suppressed (TurnComplete-exactly-once)", session_id);
      return {};
    }
    t->turn_completed = true;
    if (t->cumulative_cost_usd) {
      // The session's cost can be reported lower than before (a restarted
      // counter): a turn never costs less than nothing.
      const double delta = *t->cumulative_cost_usd - t->cost_at_turn_start.value_or(0.0);
      // A total that falls from 0.50 to 0.10 gives -0.40 and is stored as 0.0. The cost stays
      // unset only when no running total was ever reported.
      turn_cost = delta > 0 ? delta : 0.0;
    }
    message_text = std::exchange(t->message_text, {});
    thought_text = std::exchange(t->thought_text, {});
    if (t->turn_started_at) {
      const auto elapsed = std::chrono::steady_clock::now() - *t->turn_started_at;
      duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    snapshot = t->turn_usage_snapshot;
  }
  std::vector<agents::FrontendEvent> events;
  if (!message_text.empty()) events.emplace_back(fe::TextComplete{session_id, std::move(message_text)});
  if (!thought_text.empty()) events.emplace_back(fe::ThinkingComplete{session_id, std::move(thought_text)});
  // Read after the turn lock is released, which keeps the two locks apart.
  const std::optional<std::uint64_t> known_window = state->lock()->known_context_window;

  fe::TurnComplete done{};
  done.session_id = session_id;
  done.duration_ms = duration_ms;
  done.context_window = snapshot ? std::optional<std::uint64_t>(snapshot->size) : known_window;
  // A failed turn returns from this branch with the error first, the quota event if the text
  // matches, and the completion last. Its usage object is not read.
  if (result.failure) {
    events.emplace_back(fe::ProcessError{session_id, *result.failure, std::nullopt, std::nullopt});
    if (auto reason = classify_rpc_quota_error(*result.failure)) {
      fe::QuotaExhausted quota{};
      quota.session_id = session_id;
      quota.reason = std::move(*reason);
      quota.source = "acp_rpc_error";
      quota.message = *result.failure;
      quota.during_turn = true;
      events.emplace_back(std::move(quota));
    }
    done.stop_reason = "error";
    done.cost_usd = turn_cost;
    events.emplace_back(std::move(done));
    return events;
  }
  const std::string& stop = result.stop_reason;
  if (stop == "cancelled") done.terminal_reason = "aborted_by_user";
  // These two endings need no notice; another reason, such as "max_tokens", is told to the user
  // before the completion.
  if (stop != "end_turn" && stop != "cancelled") {
    events.emplace_back(fe::SessionNotice{
        session_id, fmt::format("{} ended the turn early (reason: {}).", agent_display_name(agent), stop)});
  }
  done.cost_usd = turn_cost;
  if (result.usage) {
    const json::Value& usage = *result.usage;
    done.usage = read_acp_usage(usage, known_window);
    // Ticks are a fallback for a session without a running total. A turn cost of 0.0 counts as
    // known and is kept.
    if (!done.cost_usd) done.cost_usd = read_acp_cost_ticks(usage);
    done.duration_api_ms = read_acp_count(usage, "apiDurationMs");
    // Keeps the narrowing below lossless: 4294967295 is stored, 4294967296 leaves the count unset.
    if (auto turns = read_acp_count(usage, "numTurns"); turns && *turns < (std::uint64_t{1} << 32)) {
      done.num_turns = static_cast<std::uint32_t>(*turns);
    }
  }
  done.stop_reason = stop;
  events.emplace_back(std::move(done));
  return events;
}

// A missing member and one of the wrong kind both give nullopt, so one odd field does not spoil
// the others.
std::optional<std::uint64_t> read_acp_count(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  // Written with a fraction or an exponent is a double: not a count.
  if (value->kind() != json::Value::Kind::kUnsigned && value->kind() != json::Value::Kind::kSigned) {
    return std::nullopt;
  }
  return value->as_u64();
}

agents::UsageInfo read_acp_usage(const json::Value& usage, std::optional<std::uint64_t> context_window) {
  agents::UsageInfo info;
  info.input_tokens = read_acp_count(usage, "inputTokens");
  info.output_tokens = read_acp_count(usage, "outputTokens");
  info.cache_creation_input_tokens = read_acp_count(usage, "cacheCreationTokens");
  info.cache_read_input_tokens = read_acp_count(usage, "cachedReadTokens");
  info.reasoning_output_tokens = read_acp_count(usage, "thoughtTokens");
  // The second name is tried only when the first gave no count; a "thoughtTokens" of 0 is a count
  // and wins.
  if (!info.reasoning_output_tokens) info.reasoning_output_tokens = read_acp_count(usage, "reasoningTokens");
  info.model_context_window = context_window;
  return info;
}

std::optional<double> read_acp_cost_ticks(const json::Value& usage) {
  auto ticks = read_acp_count(usage, "costUsdTicks");
  if (!ticks) return std::nullopt;
  // For example, 25000000000 ticks become 2.5 dollars.
  return static_cast<double>(*ticks) / 10'000'000'000.0;
}

std::optional<std::string> classify_rpc_quota_error(std::string_view text) {
  using namespace acp_turn_outcome_detail;
  const std::string lowered = ascii_lowered(text);
  // These error codes are tested first because the general classifier would miss some:
  // "insufficient_quota" has none of the words it asks for.
  if (contains_any(lowered, {"insufficient_quota", "insufficient quota", "quota_exceeded", "billing_hard_limit_reached"})) {
    return "usage_limit";
  }
  return detect_credit_exhaustion(text);
}

std::optional<std::string> detect_credit_exhaustion(std::string_view text) {
  using namespace acp_turn_outcome_detail;
  const std::string lowered = ascii_lowered(text);
  // These phrases are conclusive alone, unlike the limit wordings below.
  if (contains_any(lowered, {"out of credits", "no credits remaining", "insufficient credits", "credits depleted",
                             "credit balance exhausted"})) {
    return "credits_depleted";
  }
  // Merely mentioning a limit is not enough; the text must also say it was used up. "Your spend
  // limit is 50" gives nullopt.
  if (!contains_any(lowered, {"reached", "exceeded", "exhausted", "depleted", "hit"})) return std::nullopt;
  // Tested before the usage wordings, so a text that names both kinds of limit is reported as
  // "spend_limit".
  if (contains_any(lowered, {"spend limit", "spending limit", "monthly spend"})) return "spend_limit";
  if (contains_any(lowered, {"usage limit", "usage quota", "quota "})) return "usage_limit";
  // Catches what the needle with its trailing space cannot: a text that ends in the word, like
  // "You exceeded your quota".
  if (lowered.size() >= 5 && lowered.ends_with("quota")) return "usage_limit";
  return std::nullopt;
}

// Compares whole words and case: "Done", an empty status or an unlisted word all become "error".
std::string normalize_child_status(std::string_view status) {
  constexpr std::array<std::string_view, 5> kDone = {"done", "success", "complete", "completed", "succeeded"};
  constexpr std::array<std::string_view, 4> kInterrupted = {"killed", "canceled", "cancelled", "interrupted"};
  for (auto word : kDone) {
    if (status == word) return "done";
  }
  for (auto word : kInterrupted) {
    if (status == word) return "interrupted";
  }
  return "error";
}

}  // namespace qz::agents::acp
