/*
 * Keeps running totals of context activity in memory, each group of figures behind its own mutex.
 * A query or an injection has its characters turned into estimated tokens, then updates a named
 * counter, the overall token totals and the session's entry, in that order. The locks are taken
 * one after another, so a reader in between can see a raised counter beside an older session
 * figure. Session ids pass through the same text bounding on writing and on lookup, and the
 * getters hand out copies that later updates do not change.
 */
#include "project_context/model/context_metrics.hpp"

#include <limits>

#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Compares the delta with the room left, because testing value + delta would wrap first. With
// value three below the maximum and a delta of 5, 5 > 3 holds and the result is the maximum.
void add_saturating(std::uint64_t& value, std::uint64_t delta) { value = delta > kMaxU64 - value ? kMaxU64 : value + delta; }

void bump_u32(std::uint32_t& value) {
  if (value != std::numeric_limits<std::uint32_t>::max()) ++value;
}

// Four characters count as one token, rounded up: 8 give 2, 9 give 3, 0 give 0. Quotient and
// remainder are used because chars + 3 could wrap near the top of the range.
std::uint64_t tokens_of_chars(std::uint64_t chars) { return chars / 4 + (chars % 4 != 0 ? 1 : 0); }

// Clamps instead of casting straight away, since a plain cast of 2^32 would give 0.
std::uint32_t saturate_u32(std::size_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

// A fixed ASCII set that does not depend on the locale. It also accepts negative char values, as
// UTF-8 bytes can be, which std::isspace does not allow.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string bounded_error_text(std::string_view text) {
  // Redaction comes before the cut, because a secret split at the limit might no longer be
  // recognised.
  std::string redacted = utils::redact_secrets_in_text(text);
  std::string_view view = redacted;
  while (!view.empty() && is_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_space(view.back())) view.remove_suffix(1);
  // 120 characters, not bytes: never cut inside a UTF-8 sequence.
  std::size_t characters = 0;
  std::size_t end = 0;
  while (end < view.size() && characters < 120) {
    // One pass takes a leading byte and then its continuation bytes (10xxxxxx), so the two bytes
    // C3 A9 move end by 2 but count as one character. The unconditional step keeps the loop moving
    // on malformed text too.
    ++end;
    while (end < view.size() && (static_cast<unsigned char>(view[end]) & 0xC0) == 0x80) ++end;
    ++characters;
  }
  return std::string(view.substr(0, end));
}

void ContextMetrics::add_counter(std::string_view name, std::uint64_t delta) {
  std::lock_guard lock(counters_mutex_);
  auto it = counters_.find(name);
  // The transparent comparator lets the lookup run on the view, so a string is built only for a
  // new name. A delta of 0 still creates the counter, which then appears in the list.
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  add_saturating(it->second, delta);
}

std::uint64_t ContextMetrics::counter_value(std::string_view name) const {
  std::lock_guard lock(counters_mutex_);
  auto it = counters_.find(name);
  // An unknown name reads as 0 and is not added to the map.
  return it == counters_.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::uint64_t>> ContextMetrics::list_counters() const {
  std::lock_guard lock(counters_mutex_);
  return {counters_.begin(), counters_.end()};
}

// Tokens are rounded up for each call, so three replies of one character add 3 tokens where a
// single reply of three adds 1.
void ContextMetrics::record_phase_query(std::string_view session_id, std::uint64_t reply_chars) {
  add_counter("phase_queries", 1);
  const auto tokens = tokens_of_chars(reply_chars);
  {
    // The inner block releases this lock before the session lock is taken; keep it that way so
    // that no thread holds both.
    std::lock_guard lock(tokens_mutex_);
    add_saturating(tokens_.phase_tool, tokens);
  }
  // Without a session id the call still counts in the overall figures, but no session entry is
  // made.
  if (session_id.empty()) return;
  std::lock_guard lock(sessions_mutex_);
  auto& entry = sessions_[bounded_error_text(session_id)];
  bump_u32(entry.phase_queries);
  add_saturating(entry.phase_tool_tokens, tokens);
}

void ContextMetrics::record_report_outcome(std::string_view session_id, bool accepted) {
  add_counter(accepted ? "reports_accepted" : "reports_discarded", 1);
  if (session_id.empty()) return;
  std::lock_guard lock(sessions_mutex_);
  auto& entry = sessions_[bounded_error_text(session_id)];
  bump_u32(accepted ? entry.reports_accepted : entry.reports_discarded);
}

void ContextMetrics::record_llm_maintenance_tokens(std::string_view session_id, std::uint64_t tokens) {
  {
    std::lock_guard lock(tokens_mutex_);
    add_saturating(tokens_.llm_maintenance, tokens);
  }
  if (session_id.empty()) return;
  std::lock_guard lock(sessions_mutex_);
  add_saturating(sessions_[bounded_error_text(session_id)].llm_maintenance_tokens, tokens);
}

std::uint64_t ContextMetrics::add_injected_chars(std::string_view session_id, std::uint64_t chars) {
  add_counter("injected_chars", chars);
  const std::uint64_t tokens = tokens_of_chars(chars);
  {
    std::lock_guard lock(tokens_mutex_);
    add_saturating(tokens_.foreground_added, tokens);
  }
  if (session_id.empty()) return tokens;
  std::lock_guard lock(sessions_mutex_);
  add_saturating(sessions_[bounded_error_text(session_id)].foreground_added_tokens, tokens);
  // The estimate for this call alone, not the running total.
  return tokens;
}

void ContextMetrics::add_observed_citation_use(std::string_view session_id) {
  if (session_id.empty()) return;
  std::lock_guard lock(sessions_mutex_);
  bump_u32(sessions_[bounded_error_text(session_id)].observed_citation_uses);
}

void ContextMetrics::note_pre_edit_event(std::string_view session_id, bool is_read) {
  std::lock_guard lock(sessions_mutex_);
  auto& entry = sessions_[bounded_error_text(session_id)];
  if (entry.first_edit_seen) return;
  bump_u32(entry.tool_calls_before_first_edit);
  // A read raises both figures, so the file reads are a subset of the tool calls.
  if (is_read) bump_u32(entry.file_reads_before_first_edit);
}

void ContextMetrics::note_first_edit(std::string_view session_id, std::uint64_t first_edit_ms,
                                     std::uint64_t first_event_ms) {
  std::lock_guard lock(sessions_mutex_);
  auto& entry = sessions_[bounded_error_text(session_id)];
  // From here on note_pre_edit_event leaves the session's counts frozen.
  entry.first_edit_seen = true;
  if (!entry.time_to_first_edit_ms) {
    // An edit at 1500 after a first event at 1200 gives 300. If the times are equal or reversed
    // the result is 0, as the unsigned subtraction would otherwise wrap to a huge number.
    entry.time_to_first_edit_ms = first_edit_ms > first_event_ms ? first_edit_ms - first_event_ms : 0;
  }
}

void ContextMetrics::note_avoided_read(std::string_view session_id) {
  std::lock_guard lock(sessions_mutex_);
  bump_u32(sessions_[bounded_error_text(session_id)].estimated_avoided_reads);
}

TokenEstimates ContextMetrics::token_estimates() const {
  std::lock_guard lock(tokens_mutex_);
  return tokens_;
}

void ContextMetrics::add_foreground_saved(std::uint64_t tokens) {
  std::lock_guard lock(tokens_mutex_);
  add_saturating(tokens_.foreground_saved, tokens);
}

void ContextMetrics::set_citation_state(std::string key, CitationState state) {
  std::lock_guard lock(citations_mutex_);
  // Overwrites whatever state was there, in either direction; only note_citation_delivered keeps
  // an existing one.
  citations_[std::move(key)] = state;
}

void ContextMetrics::note_citation_delivered(std::string key) {
  std::lock_guard lock(citations_mutex_);
  citations_.try_emplace(std::move(key), CitationState::kUnobserved);
}

std::optional<CitationState> ContextMetrics::citation_state(std::string_view key) const {
  std::lock_guard lock(citations_mutex_);
  const auto found = citations_.find(key);
  if (found == citations_.end()) return std::nullopt;
  return found->second;
}

void ContextMetrics::drop_citation_states(std::string_view prefix) {
  std::lock_guard lock(citations_mutex_);
  // Keys are sorted, so those sharing a prefix lie side by side from lower_bound on: with "a:1",
  // "a:2" and "b:1", the prefix "a:" removes the first two and stops at the third. An empty prefix
  // matches every key.
  auto at = citations_.lower_bound(prefix);
  while (at != citations_.end() && std::string_view(at->first).starts_with(prefix)) at = citations_.erase(at);
}

CitationUsage ContextMetrics::citation_usage_summary() const {
  std::lock_guard lock(citations_mutex_);
  std::size_t observed = 0, inferred = 0, unobserved = 0;
  for (const auto& [key, state] : citations_) {
    if (state == CitationState::kObserved) ++observed;
    if (state == CitationState::kInferred) ++inferred;
    if (state == CitationState::kUnobserved) ++unobserved;
  }
  // The issued figure is the number of citations held now, so dropping states lowers it.
  return {saturate_u32(citations_.size()), saturate_u32(observed), saturate_u32(inferred), saturate_u32(unobserved)};
}

std::optional<std::string> ContextMetrics::read_last_abstention() const {
  std::lock_guard lock(abstention_mutex_);
  return last_abstention_;
}

void ContextMetrics::set_last_abstention(std::string_view text) {
  std::lock_guard lock(abstention_mutex_);
  last_abstention_ = bounded_error_text(text);
}

std::uint64_t ContextMetrics::last_compile_latency_ms() const {
  std::lock_guard lock(latency_mutex_);
  return last_latency_ms_;
}

void ContextMetrics::set_last_compile_latency_ms(std::uint64_t latency) {
  std::lock_guard lock(latency_mutex_);
  last_latency_ms_ = latency;
}

std::optional<DiskCeilingReport> ContextMetrics::disk_ceiling_snapshot() const {
  std::lock_guard lock(disk_mutex_);
  return disk_ceiling_;
}

void ContextMetrics::set_disk_ceiling(DiskCeilingReport report) {
  std::lock_guard lock(disk_mutex_);
  disk_ceiling_ = std::move(report);
}

std::optional<SessionContextMetrics> ContextMetrics::session_metrics_snapshot(std::string_view session_id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(bounded_error_text(session_id));
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qz::project_context
