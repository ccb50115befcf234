#pragma once
// Checks that a handover recovery snapshot (the JSON document from which the
// interface restores an interrupted handover and its message composer)
// belongs to the run it is about to be stored on, before the handover record
// code writes it into handover_runs.recovery_snapshot.
//
// Pure: no database access, no side effect; callable from any thread. Fails
// with DatabaseError "Invalid handover recovery snapshot...: ..." naming the
// first check that failed (size, JSON, version, run, target, identity,
// composer, composer payload, in that order).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// The same bound as the CHECK on handover_runs.recovery_snapshot.
inline constexpr std::size_t kMaxHandoverRecoverySnapshotBytes = 524288;

Result<void> validate_handover_recovery_snapshot(std::string_view payload, std::string_view run_id,
                                                 std::string_view source_session_id,
                                                 const std::optional<std::string>& target_session_id,
                                                 std::string_view target_provider);

}  // namespace qz::git
