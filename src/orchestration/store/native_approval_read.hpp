#pragma once
// What the native confirmation dialog shows for an approval, re-verified at
// the moment of reading: the approval is pending, its run has not ended, its
// attempt is still the step's latest and its binding still holds. The
// decision flow reads it before and after the dialog and refuses the
// decision when the two views differ. Only bound approvals pass, so a
// free-form approval can be rejected but never approved this way. One
// deferred transaction so every check sees the same state; nothing is
// written.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct NativeApprovalView {
  OrchestrationApproval approval;
  std::string project_path;                  // the run's, shown to the user
  std::optional<std::string> source_branch;  // merge approvals: the writer's branch

  friend bool operator==(const NativeApprovalView&, const NativeApprovalView&) = default;
};

Result<NativeApprovalView> read_native_approval(storage::Database& database, std::string_view approval_id);

}  // namespace qz::orchestration
