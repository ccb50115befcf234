#pragma once
// The bodies of the approval request and list commands: the store does the
// work; a request that appended its "approval.requested" event emits it after
// the commit. Failures are the store error's display text.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "orchestration/records/stored_records.hpp"
#include "orchestration/store/approval_requests.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

Result<OrchestrationApproval, std::string> request_orchestration_approval_body(
    storage::Database& database, const shell::ApplicationHandle& app, const RequestOrchestrationApprovalInput& input);

Result<std::vector<OrchestrationApproval>, std::string> list_orchestration_approvals_body(storage::Database& database,
                                                                                          const std::string& run_id);

}  // namespace qz::orchestration
