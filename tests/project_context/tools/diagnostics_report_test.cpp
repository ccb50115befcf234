#include <gtest/gtest.h>

#include "project_context/tools/diagnostics_report.hpp"
#include "project_context/tools/display_text.hpp"

namespace qz::project_context {
namespace {

const std::optional<std::string> kHome = std::string("/home/me");

TEST(DisplayTextTest, PathsAndSanitising) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me", "~"},
      {"/home/me/repo/a.txt", "~/repo/a.txt"},
      {"/home/meow/x", "\u2026/meow/x"},
      {"/var/lib/db.sqlite3", "\u2026/lib/db.sqlite3"},
      {"C:\\data\\x\\y.db", "\u2026/x/y.db"},
      {"a/b", "a/b"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(display_path(path, kHome), shown) << path;
  EXPECT_EQ(sanitize_display_text("  open   /home/me/x/y.db  failed\n\tpassword=hunter2 at http://h/pc-mcp/Tok_en-1/z",
                                  kHome),
            "open ~/x/y.db failed\npassword=[REDACTED] at http://h/pc-mcp/<redacted>/z");
  // A no-break or ideographic space ends a word like any other white space.
  EXPECT_EQ(sanitize_display_text("read\u00a0/home/me/x/y.db\u3000/var/lib/z.db\r\n", kHome),
            "read ~/x/y.db \u2026/lib/z.db\n");
  // A home of "/" alone is no home: nothing becomes "~".
  EXPECT_EQ(display_path("/", std::string("/")), "/");
  EXPECT_EQ(display_path("//srv/x", std::string("/")), "\u2026/srv/x");
}

// The copied report is compared byte for byte: padding, the fixed sections,
// the signed net total and the cleaned texts.
TEST(DiagnosticsReportTest, RendersTheWholeReport) {
  ProjectContextDiagnostics diagnostics;
  diagnostics.database_path = "/home/me/.local/share/q/project-context.sqlite3";
  diagnostics.project_key = std::string(40, 'a');
  diagnostics.schema_version = 4;
  diagnostics.disk_bytes = 8192;
  diagnostics.capability_mode = SourceCapability::kSyntax;
  diagnostics.last_compile_latency_ms = 12;
  SourceStatus long_source;
  long_source.id = "a-very-long-source-id";
  long_source.healthy = false;
  long_source.capability = SourceCapability::kSemantic;
  long_source.completion = SourceCompletion::kPartial;
  long_source.last_run_at = "2026-01-01T00:00:00.000Z";
  long_source.message = "timed out   reading /home/me/repo";
  SourceStatus fresh;
  fresh.id = "git";
  diagnostics.sources = {long_source, fresh};
  RecentJob done;
  done.kind = "bootstrap";
  done.outcome = "ok";
  done.duration_ms = 40;
  done.started_at = "2026-01-01T00:00:01.000Z";
  RecentJob cancelled = done;
  cancelled.kind = "incremental";
  cancelled.outcome = "cancelled";
  cancelled.cancel_reason = "token=abc123 stop";
  diagnostics.jobs = {done, cancelled};
  diagnostics.corruption_history = {"2026-01-01T00:00:02.000Z quarantined project-context.sqlite3: bad"};

  ContextMetrics metrics;
  metrics.add_counter("phase_queries", 3);
  metrics.add_counter("abstained", 1);
  metrics.add_foreground_saved(10);
  metrics.record_phase_query("", 100);  // 25 tokens

  const std::string expected =
      "Quillarbor Project Context diagnostics\n"
      "=====================================\n"
      "project key:     aaaaaaaaaaaa\n"
      "workspace key:   (base)\n"
      "schema version:  4\n"
      "database:        ~/.local/share/q/project-context.sqlite3\n"
      "disk bytes:      8192\n"
      "capability mode: syntax\n"
      "last compile:    12 ms\n"
      "last abstention: none\n"
      "\n"
      "sources\n"
      "  a-very-long-source-id healthy=false capability=semantic completion=partial "
      "last_run=2026-01-01T00:00:00.000Z\n"
      "                 note: timed out reading ~/repo\n"
      "  git            healthy=true capability=generic completion=unavailable last_run=never\n"
      "\n"
      "excluded files\n"
      "  (none)\n"
      "\n"
      "recent jobs\n"
      "  bootstrap    ok         40 ms  started=2026-01-01T00:00:01.000Z\n"
      "  incremental  cancelled  40 ms  started=2026-01-01T00:00:01.000Z  cancelled=token=[REDACTED] stop\n"
      "\n"
      "corruption history\n"
      "  2026-01-01T00:00:02.000Z quarantined project-context.sqlite3: bad\n"
      "\n"
      "counters\n"
      "  abstained                1\n"
      "  phase_queries            4\n"
      "\n"
      "tokens (estimates)\n"
      "  foreground saved         10\n"
      "  foreground added         0\n"
      "  phase tool               25\n"
      "  background deterministic 0\n"
      "  llm maintenance          0\n"
      "  net total                -15\n"
      "\n"
      "citation usage\n"
      "  issued     0\n"
      "  observed   0\n"
      "  inferred   0\n"
      "  unobserved 0\n"
      "\n"
      "phase usage\n"
      "  queries      4\n"
      "  missed phase 0\n"
      "\n"
      "agent reports\n"
      "  accepted   0\n"
      "  discarded  0\n"
      "\n"
      "runtime proofs\n"
      "  verified    0\n"
      "  provisional 0\n";
  EXPECT_EQ(render_diagnostics_report(diagnostics, metrics, kHome), expected);

  // An unidentified scope: "(base)" keys, an empty database line, "(none)" sections.
  const std::string blank = render_diagnostics_report(ProjectContextDiagnostics{}, ContextMetrics{}, kHome);
  EXPECT_NE(blank.find("project key:     (base)\n"), std::string::npos);
  EXPECT_NE(blank.find("database:        \n"), std::string::npos);
  EXPECT_NE(blank.find("counters\n  (none)\n"), std::string::npos);
}

}  // namespace
}  // namespace qz::project_context
