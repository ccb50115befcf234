// Browser-proof rows.
#include "browser_proof/store/browser_proof_lists.hpp"

#include "core/json/writer.hpp"
#include "support/records_file.hpp"

namespace qz::browser_proof {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;
using ::testing::ElementsAre;

// Seeds run and finding rows by raw SQL, then checks what the two list queries return for one
// project. The inserts come in an order the queries must rearrange, and one run belongs to another
// project and must not show up. Summaries are compared together with the ids, so one list shows
// both order and parsing.
TEST(BrowserProofLists, OrderAndTolerantSummaries) {
  RecordsFile file;
  file.sql(R"sql(
    INSERT INTO browser_proof_runs (id, project_path, environment, run_type, status, started_at, summary_json,
      updated_at) VALUES ('early', '/p', 'dev', 'full', 'done', '2024-01-01', '{', 1),
      ('late', '/p', 'dev', 'full', 'done', '2024-02-01', '[1,2]', 1),
      ('unstarted', '/p', 'dev', 'full', 'queued', NULL, '{}', 1), ('other', '/q', 'dev', 'full', 'done', NULL, '{}', 1);
    INSERT INTO browser_proof_findings (id, project_path, journey_id, environment, severity, status, first_detected,
      last_seen, summary_json, updated_at) VALUES
      ('low', '/p', 'j', 'dev', 'low', 'open', 't', '2024-01-01', '{}', 1),
      ('blocking', '/p', 'j', 'dev', 'blocking', 'open', 't', '2024-01-01', '{}', 1),
      ('critical', '/p', 'j', 'dev', 'critical', 'open', 't', '2024-01-01', '{}', 1),
      ('high-old', '/p', 'j', 'dev', 'high', 'open', 't', '2024-01-01', '{}', 1),
      ('high-new', '/p', 'j', 'dev', 'high', 'open', 't', '2024-02-01', '{}', 1);
  )sql");
  auto runs = list_bp_run_rows(file.db, "/p");
  ASSERT_THAT(runs, IsOk());
  std::vector<std::string> run_ids;
  for (const auto& r : *runs) run_ids.push_back(r.id + "=" + json::to_string(r.summary));
  // The run without a start time sorts last, and the summary '{', which is not valid JSON, reads
  // as null instead of failing the list.
  EXPECT_THAT(run_ids, ElementsAre("late=[1,2]", "early=null", "unstarted={}"));
  auto findings = list_bp_finding_rows(file.db, "/p");
  ASSERT_THAT(findings, IsOk());
  std::vector<std::string> finding_ids;
  for (const auto& f : *findings) finding_ids.push_back(f.id);
  // Equal severities go newest last_seen first; "critical" ranks after "low" here.
  EXPECT_THAT(finding_ids, ElementsAre("blocking", "high-new", "high-old", "low", "critical"));
  auto none = list_bp_run_rows(file.db, "/none");
  ASSERT_THAT(none, IsOk());
  // A project without rows gives an empty list, not an error.
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qz::browser_proof
