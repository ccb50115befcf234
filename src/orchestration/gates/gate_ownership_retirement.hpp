#pragma once
// Retiring the durable ownership record of a command gate's helper once its
// tree was stopped. The record goes only when its whole group is proven
// gone; while its process may still run (or another party holds the
// record's claim) it is looked at again every 10 ms, for at most 2 s. The
// first look and the later ones fail with texts of their own, so an answer
// tells a record that could not be settled from one that stopped being
// checkable while it was waited for. Blocking: use from the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "agents/process/ownership_store.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

// One look at the record: settled (removed or already gone), still
// running, or the ownership store's failure as text.
using GateOwnershipSettle = std::function<Result<agents::OwnershipReleaseOutcome, std::string>()>;

inline constexpr std::chrono::milliseconds kGateOwnershipRetireLimit{2'000};

// "Cannot settle command gate ownership: {}" (the first look), "Cannot
// recheck command gate ownership: {}" (a later one), "Command gate group
// {pid} is still running after shutdown" (the limit passed).
Result<void, std::string> retire_gate_ownership(std::uint32_t pid, const GateOwnershipSettle& settle,
                                                std::chrono::milliseconds limit = kGateOwnershipRetireLimit);

}  // namespace qz::orchestration
