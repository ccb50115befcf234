#pragma once
// ContextMetrics: the manager's in-memory record of what the context
// machinery did since start-up, shared by every project: named counters,
// token estimates, citation usage, per-session figures, the latest disk
// ceiling check, the last abstention and compile latency. Each group has its
// own lock; no operation holds two. Every addition saturates.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::project_context {

struct TokenEstimates {
  std::uint64_t foreground_saved = 0;
  std::uint64_t foreground_added = 0;
  std::uint64_t phase_tool = 0;
  std::uint64_t background_deterministic = 0;
  std::uint64_t llm_maintenance = 0;
};

struct CitationUsage {
  std::uint32_t issued = 0;
  std::uint32_t observed = 0;
  std::uint32_t inferred = 0;
  std::uint32_t unobserved = 0;
};

struct DiskCeilingReport {
  std::uint64_t ceiling = 0;
  std::uint64_t threshold = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t pruned = 0;
  bool degraded = false;
  std::optional<std::string> reason;
};

struct SessionContextMetrics {
  std::uint32_t phase_queries = 0;
  std::uint32_t reports_accepted = 0;
  std::uint32_t reports_discarded = 0;
  std::uint64_t phase_tool_tokens = 0;
  std::uint64_t llm_maintenance_tokens = 0;
  std::uint64_t foreground_added_tokens = 0;
  std::uint32_t observed_citation_uses = 0;
  // The exploration of the session's first turn with an edit.
  bool first_edit_seen = false;
  std::uint32_t file_reads_before_first_edit = 0;
  std::uint32_t tool_calls_before_first_edit = 0;
  std::optional<std::uint64_t> time_to_first_edit_ms = std::nullopt;
  std::uint32_t estimated_avoided_reads = 0;
};

enum class CitationState : std::uint8_t { kUnobserved, kInferred, kObserved };

class ContextMetrics {
 public:
  void add_counter(std::string_view name, std::uint64_t delta);
  [[nodiscard]] std::uint64_t counter_value(std::string_view name) const;
  // Sorted by name in ascending byte order.
  [[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> list_counters() const;

  // One query-tool call whose reply had `reply_chars` characters.
  void record_phase_query(std::string_view session_id, std::uint64_t reply_chars);
  void record_report_outcome(std::string_view session_id, bool accepted);
  void record_llm_maintenance_tokens(std::string_view session_id, std::uint64_t tokens);
  // A prompt injection of `chars` characters: "injected_chars", the
  // foreground token total and the session's share; the estimated tokens.
  std::uint64_t add_injected_chars(std::string_view session_id, std::uint64_t chars);
  void add_observed_citation_use(std::string_view session_id);
  // One event before the session's first edit (nothing once it was seen).
  void note_pre_edit_event(std::string_view session_id, bool is_read);
  // Marks the first edit; its time, taken from the turn's first event, is
  // set once per session.
  void note_first_edit(std::string_view session_id, std::uint64_t first_edit_ms, std::uint64_t first_event_ms);
  void note_avoided_read(std::string_view session_id);

  [[nodiscard]] TokenEstimates token_estimates() const;
  void add_foreground_saved(std::uint64_t tokens);

  void set_citation_state(std::string key, CitationState state);
  // Enters the citation as unobserved unless it is known already.
  void note_citation_delivered(std::string key);
  [[nodiscard]] std::optional<CitationState> citation_state(std::string_view key) const;
  // Forgets every citation whose key begins with `prefix`.
  void drop_citation_states(std::string_view prefix);
  [[nodiscard]] CitationUsage citation_usage_summary() const;

  [[nodiscard]] std::optional<std::string> read_last_abstention() const;
  void set_last_abstention(std::string_view text);
  [[nodiscard]] std::uint64_t last_compile_latency_ms() const;
  void set_last_compile_latency_ms(std::uint64_t latency);

  [[nodiscard]] std::optional<DiskCeilingReport> disk_ceiling_snapshot() const;
  void set_disk_ceiling(DiskCeilingReport report);

  [[nodiscard]] std::optional<SessionContextMetrics> session_metrics_snapshot(std::string_view session_id) const;

 private:
  mutable std::mutex abstention_mutex_;
  std::optional<std::string> last_abstention_;
  mutable std::mutex citations_mutex_;
  std::map<std::string, CitationState, std::less<>> citations_;
  mutable std::mutex latency_mutex_;
  std::uint64_t last_latency_ms_ = 0;
  mutable std::mutex tokens_mutex_;
  TokenEstimates tokens_;
  mutable std::mutex counters_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> counters_;
  mutable std::mutex sessions_mutex_;
  std::map<std::string, SessionContextMetrics, std::less<>> sessions_;
  mutable std::mutex disk_mutex_;
  std::optional<DiskCeilingReport> disk_ceiling_;
};

// Secrets redacted, surrounding white space trimmed, cut to 120 characters.
[[nodiscard]] std::string bounded_error_text(std::string_view text);

}  // namespace qz::project_context
