/*
 * Keeps the token counters, model settings and account quota of a run, and adds to the samples
 * from which rates are read. Usage and quota updates change their own figures first, then append a
 * run-wide sample and trim the window. Restored counters add no sample themselves; they enter the
 * total at the next usage record.
 */
#include "team/economics/team_usage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/white_space.hpp"

namespace qz::team {

namespace {

// Creates the entry on first use, so settings, usage and restored counters may arrive in any
// order.
TeamMemberUsage& usage_of(TeamRuntimeState& runtime, std::string_view session_id) {
  auto found = runtime.member_usage.find(session_id);
  if (found == runtime.member_usage.end())
    found = runtime.member_usage.emplace(std::string(session_id), TeamMemberUsage{}).first;
  return found->second;
}

// A total takes precedence over a delta, so a report with both is not counted twice. With the
// counter at 900, a total of 1,000 raises it to 1,000 and a total of 800 leaves it.
void count(std::uint64_t& counter, std::optional<std::uint64_t> total, std::optional<std::uint64_t> delta,
           bool counts_turn) {
  if (total) {
    counter = std::max(counter, *total);
  } else if (counts_turn && delta) {
    counter = saturating_count_add(counter, *delta);
  }
}

// Age is measured from the newest sample, not from the clock, so that sample stays however old it
// is.
template <class Sample>
void keep_last_hour(std::deque<Sample>& samples) {
  while (!samples.empty() && samples.back().first - samples.front().first > kUsageSampleWindowMs) samples.pop_front();
}

}  // namespace

void record_member_usage(TeamRuntimeState& runtime, std::string_view session_id,
                         const TeamUsageObservation& observation, std::int64_t now_ms) {
  TeamMemberUsage& usage = usage_of(runtime, session_id);
  const bool turn = observation.counts_turn;
  count(usage.input_tokens, observation.input_total, observation.input_delta, turn);
  count(usage.output_tokens, observation.output_total, observation.output_delta, turn);
  count(usage.reasoning_tokens, observation.reasoning_total, observation.reasoning_delta, turn);
  if (turn) {
    if (observation.cached_input_delta) {
      usage.cached_input_tokens = saturating_count_add(usage.cached_input_tokens, *observation.cached_input_delta);
    }
    usage.observed_turns = saturating_count_add(usage.observed_turns, 1);
  }
  // Summed afresh over the members, since a cumulative report may raise a counter by any amount or
  // not at all. Cached input is left out of the sum.
  std::uint64_t total = 0;
  for (const auto& [id, member] : runtime.member_usage) {
    total = saturating_count_add(
        total, saturating_count_add(saturating_count_add(member.input_tokens, member.output_tokens), member.reasoning_tokens));
  }
  runtime.token_samples.emplace_back(now_ms, total);
  keep_last_hour(runtime.token_samples);
}

void record_member_model(TeamRuntimeState& runtime, std::string_view session_id,
                         const std::optional<std::string>& model, const std::optional<std::string>& effort,
                         std::optional<bool> fast_mode) {
  TeamMemberUsage& usage = usage_of(runtime, session_id);
  if (model && !is_blank(*model)) usage.model = *model;
  if (effort && !is_blank(*effort)) usage.effort = *effort;
  if (fast_mode) usage.fast_mode = fast_mode;
}

// Taking the larger value, not the sum, means restoring the same record twice does not count its
// tokens twice.
void restore_member_usage(TeamRuntimeState& runtime, std::string_view session_id, const TeamMemberUsage& persisted) {
  TeamMemberUsage& usage = usage_of(runtime, session_id);
  usage.input_tokens = std::max(usage.input_tokens, persisted.input_tokens);
  usage.output_tokens = std::max(usage.output_tokens, persisted.output_tokens);
  usage.reasoning_tokens = std::max(usage.reasoning_tokens, persisted.reasoning_tokens);
  usage.cached_input_tokens = std::max(usage.cached_input_tokens, persisted.cached_input_tokens);
  usage.observed_turns = std::max(usage.observed_turns, persisted.observed_turns);
  if (persisted.model) usage.model = persisted.model;
  if (persisted.effort) usage.effort = persisted.effort;
  if (persisted.fast_mode) usage.fast_mode = persisted.fast_mode;
}

void record_account_quota(TeamRuntimeState& runtime, std::string_view account, double used_percent,
                          std::int64_t now_ms) {
  // A NaN would pass through the clamp unchanged and stay in the table.
  if (!std::isfinite(used_percent)) return;
  runtime.account_quota[std::string(account)] = std::clamp(used_percent, 0.0, 100.0);
  // The most used account stands for the run: 30 and 85 percent give 85. Only the latest reading
  // of each account is kept, so this figure can fall again.
  double highest = 0.0;
  for (const auto& [key, percent] : runtime.account_quota) highest = std::max(highest, percent);
  runtime.account_used_percent = highest;
  runtime.quota_samples.emplace_back(now_ms, highest);
  keep_last_hour(runtime.quota_samples);
}

}  // namespace qz::team
