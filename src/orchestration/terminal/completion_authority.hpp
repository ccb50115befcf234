#pragma once
// The permission without which no step attempt of a schema-version-2 run
// becomes succeeded. Minted by a backend completion path for one exact
// attempt just before it completes it, and consumed by the check whatever
// the outcome; it lives in memory for one transaction and is never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/model/orchestration_run_status.hpp"

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

struct BackendCompletionAuthority {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
};

[[nodiscard]] BackendCompletionAuthority mint_backend_completion_authority(const OrchestrationRun& run,
                                                                           const OrchestrationStepAttempt& attempt);

// Without `required` (a run of an older schema) or for a target other than
// succeeded, any authority passes unexamined. Otherwise it must be there
// ("Apply V2 terminal step transition failed: backend completion authority
// was not minted") and name this run, the attempt's step and its number
// ("... does not match the exact step attempt").
Result<void> check_backend_completion_authority(bool required, OrchestrationStepStatus target, std::string_view run_id,
                                                const OrchestrationStepAttempt& attempt,
                                                std::optional<BackendCompletionAuthority> authority);

}  // namespace qz::orchestration
