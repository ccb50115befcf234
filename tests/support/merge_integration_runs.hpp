#pragma once
// Merge integration runs for tests: a fresh reservation and the shapes a run
// takes later, each valid under the record rules.

#include <string>

#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::storage::testing {

inline const std::string kSha1 = std::string(40, '1');
inline const std::string kSha2 = std::string(40, '2');
inline const std::string kSha3 = std::string(40, '3');
inline const std::string kSha4 = std::string(40, '4');

inline MergeIntegrationRun fresh_run(const std::string& id, const std::string& project = "/p",
                                     const std::string& worktree = "/w") {
  MergeIntegrationRun run;
  run.id = id;
  run.session_id = "s-" + id;
  run.project_path = project;
  run.worktree_path = worktree;
  run.source_branch = "qz/" + id;
  run.base_branch = "main";
  run.intent = "finish_branch";
  run.phase = "preflight";
  run.status = "queued";
  run.resume_phase = "preflight";
  run.message = "Queued";
  run.max_repair_attempts = 3;
  run.created_at = "2026-01-01T00:00:00.000Z";
  run.updated_at = "2026-01-01T00:00:00.000Z";
  return run;
}

// Integration accepted: the evidence a verified receipt carries.
inline MergeIntegrationRun accepted(MergeIntegrationRun run, const std::string& phase = "integrating") {
  run.phase = phase;
  run.status = phase == "completed" ? "completed" : "running";
  run.expected_source_head = kSha1;
  run.expected_base_head = kSha2;
  run.integrated_source_tip = kSha1;
  run.merge_sha = kSha3;
  run.integration_verified = true;
  return run;
}

}  // namespace qz::storage::testing
