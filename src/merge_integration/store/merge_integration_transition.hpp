#pragma once
// Whether a proposed revision of a run may follow the stored one: the phase
// moves along an allowed edge, no field moves in a forbidden direction, and
// every effect the interface cannot assert alone is backed by a backend
// proof. The first broken rule is a database AppError "Invalid merge
// integration run: {rule}". Pure.

#include "core/result.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::merge_integration {

Result<void> check_merge_integration_transition(const storage::MergeIntegrationRun& before,
                                                const storage::MergeIntegrationRun& after,
                                                const storage::MergeIntegrationTransitionProofs& proofs);

}  // namespace qz::merge_integration
