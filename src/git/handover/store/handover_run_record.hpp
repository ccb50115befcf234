/*
 * Pairs a plain value type for one handover run with the table that gives each member its
 * camelCase JSON name, so the storage code fills the struct and the JSON layer reads it through
 * RecordTraits.
 */
#pragma once
// HandoverRunRecord: a handover run (a row of handover_runs), as the
// handover-run commands answer with it.

#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::git {

struct HandoverRunRecord {
  std::string run_id;
  std::string source_session_id;
  std::optional<std::string> target_session_id;
  std::string source_workspace_path;
  std::string source_workspace_key;
  std::optional<std::string> source_branch;
  std::string target_provider;
  std::string phase;
  std::string status;
  std::optional<std::string> recovery_snapshot;
  std::string created_at;
  std::string updated_at;
  // Compares the timestamps as well, so two reads of one run differ once a write between them has
  // moved updated_at.
  friend bool operator==(const HandoverRunRecord&, const HandoverRunRecord&) = default;
};

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::HandoverRunRecord> {
  using R = git::HandoverRunRecord;
  static constexpr std::string_view name = "HandoverRunRecord";
  // Each entry ties a JSON name to a member pointer; a member added to the struct stays out of
  // this table until it gets its own entry.
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("sourceSessionId", &R::source_session_id),
      field("targetSessionId", &R::target_session_id), field("sourceWorkspacePath", &R::source_workspace_path),
      field("sourceWorkspaceKey", &R::source_workspace_key), field("sourceBranch", &R::source_branch),
      field("targetProvider", &R::target_provider), field("phase", &R::phase), field("status", &R::status),
      field("recoverySnapshot", &R::recovery_snapshot), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at));
};
