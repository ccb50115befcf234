/*
 * Builds one string of labelled lines from a scope's diagnostics record and the metrics object,
 * reading both and changing neither. Text flows through a small local accumulator, which cleans or
 * shortens it on request and appends the newline. The sections up to the corruption history come
 * from the record, and those after it come from the metrics. The finished text is moved out at the
 * end, so nothing can be added after that. A list without entries prints "(none)" under its title,
 * which keeps the section visible.
 */
#include "project_context/tools/diagnostics_report.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "project_context/tools/display_text.hpp"

namespace qz::project_context {

namespace {

// Upper bound applied to unsigned totals before they are cast to a signed type, so that a huge
// total cannot turn negative.
constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10. An "é"
// takes two bytes but counts as one, and so does the three-byte "…" that shortened paths begin
// with.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The width is in characters, not bytes, so non-ASCII names still line up. Text already at or over
// the width is returned whole: the column shifts, but nothing is cut.
std::string pad(std::string text, std::size_t width) {
  const auto count = scalar_count(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

// Shows at most the first 12 bytes of a key; a shorter key appears whole, and an empty one as
// "(base)".
std::string key_prefix(const std::string& key) { return key.empty() ? "(base)" : key.substr(0, 12); }

std::string boolean(bool value) { return value ? "true" : "false"; }

// Collects the report text and carries the home folder, so that each cleaned text or path in one
// report is shortened against the same folder.
class Report {
 public:
  // Keeps a reference, not a copy: the optional passed in must outlive this object.
  explicit Report(const std::optional<std::string>& home) : home_(home) {}
  void line(const std::string& text) { out_ += text + "\n"; }
  void section(const std::string& title) {
    line("");
    line(title);
  }
  std::string clean(std::string_view text) const { return sanitize_display_text(text, home_); }
  std::string path(std::string_view text) const { return display_path(text, home_); }
  // Moves the text out and so must be the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  const std::optional<std::string>& home_;
  std::string out_;
};

// An unset and an empty HOME both give nullopt, in which case no path is shown with "~".
std::optional<std::string> environment_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

}  // namespace

std::string render_diagnostics_report(const ProjectContextDiagnostics& diagnostics, const ContextMetrics& metrics) {
  // The temporary optional lives until this full expression ends, which covers the whole call that
  // refers to it.
  return render_diagnostics_report(diagnostics, metrics, environment_home());
}

std::string render_diagnostics_report(const ProjectContextDiagnostics& diagnostics, const ContextMetrics& metrics,
                                      const std::optional<std::string>& home) {
  Report report(home);
  report.line("Quillarbor Project Context diagnostics");
  report.line(std::string(37, '='));
  report.line("project key:     " + key_prefix(diagnostics.project_key));
  report.line("workspace key:   " + key_prefix(diagnostics.workspace_key));
  report.line("schema version:  " + std::to_string(diagnostics.schema_version));
  report.line("database:        " + (diagnostics.database_path.empty() ? std::string() : report.path(diagnostics.database_path)));
  report.line("disk bytes:      " + std::to_string(diagnostics.disk_bytes));
  report.line("capability mode: " + std::string(capability_word(diagnostics.capability_mode)));
  report.line("last compile:    " + std::to_string(diagnostics.last_compile_latency_ms) + " ms");
  report.line("last abstention: " + diagnostics.last_abstention.value_or("none"));

  report.section("sources");
  if (diagnostics.sources.empty()) report.line("  (none)");
  for (const auto& source : diagnostics.sources) {
    report.line("  " + pad(report.clean(source.id), 14) + " healthy=" + boolean(source.healthy) +
                " capability=" + std::string(capability_word(source.capability)) +
                " completion=" + std::string(completion_word(source.completion)) +
                " last_run=" + source.last_run_at.value_or("never"));
    // The 17 spaces are the two-space indent, the 14-character id column and one separator, so the
    // note starts under "healthy=" unless the id is longer than its column.
    if (source.message) report.line(std::string(17, ' ') + "note: " + report.clean(*source.message));
  }

  report.section("excluded files");
  if (diagnostics.excluded_counts.empty()) report.line("  (none)");
  for (const auto& [name, count] : diagnostics.excluded_counts) {
    report.line("  " + pad(report.clean(name), 18) + " " + std::to_string(count));
  }

  report.section("recent jobs");
  if (diagnostics.jobs.empty()) report.line("  (none)");
  for (const auto& job : diagnostics.jobs) {
    std::string text = "  " + pad(report.clean(job.kind), 12) + " " + pad(report.clean(job.outcome), 10) + " " +
                       std::to_string(job.duration_ms) + " ms  started=" + job.started_at;
    // Added only when a reason exists, so a job without one ends at its start time.
    if (job.cancel_reason) text += "  cancelled=" + report.clean(*job.cancel_reason);
    report.line(text);
  }

  report.section("corruption history");
  if (diagnostics.corruption_history.empty()) report.line("  (none)");
  for (const auto& entry : diagnostics.corruption_history) report.line("  " + report.clean(entry));

  report.section("counters");
  const auto counters = metrics.list_counters();
  if (counters.empty()) report.line("  (none)");
  for (const auto& [name, value] : counters) report.line("  " + pad(report.clean(name), 24) + " " + std::to_string(value));

  // Four costs are summed and set against the one saving. For example, 100 saved against costs of
  // 30, 20, 10 and 5 gives a net of 35, while 50 saved against the same costs gives -15.
  const TokenEstimates tokens = metrics.token_estimates();
  std::uint64_t added = 0;
  for (std::uint64_t part : {tokens.foreground_added, tokens.phase_tool, tokens.background_deterministic,
                             tokens.llm_maintenance}) {
    // The room left is compared before adding, because an unsigned sum would wrap to a small
    // number. With 5 left below the maximum, a part of 10 sets the total to the maximum, and it
    // stays there for the remaining parts.
    added = part > std::numeric_limits<std::uint64_t>::max() - added ? std::numeric_limits<std::uint64_t>::max()
                                                                    : added + part;
  }
  // Both sides are capped at the signed maximum before the casts, so the difference lies between
  // minus and plus that maximum and cannot overflow.
  const auto net = static_cast<std::int64_t>(std::min(tokens.foreground_saved, kMaxI64)) -
                   static_cast<std::int64_t>(std::min(added, kMaxI64));
  // These labels are padded by hand to the 24 characters used for the counter names above;
  // "background deterministic" fills that width exactly.
  report.section("tokens (estimates)");
  report.line("  foreground saved         " + std::to_string(tokens.foreground_saved));
  report.line("  foreground added         " + std::to_string(tokens.foreground_added));
  report.line("  phase tool               " + std::to_string(tokens.phase_tool));
  report.line("  background deterministic " + std::to_string(tokens.background_deterministic));
  report.line("  llm maintenance          " + std::to_string(tokens.llm_maintenance));
  report.line("  net total                " + std::to_string(net));

  const CitationUsage citations = metrics.citation_usage_summary();
  report.section("citation usage");
  report.line("  issued     " + std::to_string(citations.issued));
  report.line("  observed   " + std::to_string(citations.observed));
  report.line("  inferred   " + std::to_string(citations.inferred));
  report.line("  unobserved " + std::to_string(citations.unobserved));

  report.section("phase usage");
  report.line("  queries      " + std::to_string(metrics.counter_value("phase_queries")));
  report.line("  missed phase " + std::to_string(metrics.counter_value("missed_phase_calls")));

  report.section("agent reports");
  report.line("  accepted   " + std::to_string(metrics.counter_value("reports_accepted")));
  report.line("  discarded  " + std::to_string(metrics.counter_value("reports_discarded")));

  report.section("runtime proofs");
  // This name and the next must match the strings run_report_tool passes to add_counter, since
  // counters are looked up by text and the compiler cannot catch a mismatch.
  report.line("  verified    " + std::to_string(metrics.counter_value("runtime_proofs_verified")));
  report.line("  provisional " + std::to_string(metrics.counter_value("runtime_proofs_provisional")));

  // Unlike the sections above, this one is left out altogether, title included, when there is no
  // snapshot.
  if (auto ceiling = metrics.disk_ceiling_snapshot()) {
    report.section("disk ceiling");
    std::string text = "  ceiling=" + std::to_string(ceiling->ceiling) + " threshold=" +
                       std::to_string(ceiling->threshold) + " before=" + std::to_string(ceiling->before) +
                       " after=" + std::to_string(ceiling->after) + " pruned=" + std::to_string(ceiling->pruned) +
                       " degraded=" + boolean(ceiling->degraded);
    if (ceiling->reason) text += " reason=" + report.clean(*ceiling->reason);
    report.line(text);
  }
  return report.take();
}

}  // namespace qz::project_context
