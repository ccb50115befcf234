#pragma once
// Keeping a project's store within bounds: the retention prune drops the
// packet records and telemetry that have aged past the retention period
// (compilations with their citations and packet items, telemetry samples by
// the time they were recorded) and clears packet texts whose expiry passed;
// claims, their evidence, the usage counters and the observation journal are
// never pruned. The disk ceiling prunes when the store and its journal take
// 90 % or more of the ceiling. Blocking.

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

inline constexpr std::uint64_t kStoreDiskCeilingBytes = 262144000;  // 250 MiB
inline constexpr std::uint32_t kRetentionDays = 30;

// One transaction; `days` of at least 1 (0 counts as 1). Gives the number of
// rows deleted or changed.
Result<std::uint64_t, ProjectContextError> prune_store_retention(ContextStore& store, std::uint32_t days);

struct DiskReport {
  std::uint64_t ceiling_bytes = 0;
  std::uint64_t threshold_bytes = 0;  // 90 % of the ceiling
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::uint64_t pruned_rows = 0;  // 0 when the prune did not run or failed
  bool prune_ran = false;
  bool degraded = false;  // still at or above the threshold
};

// Below the threshold it only measures; at or above it prunes, checkpoints
// and measures again.
[[nodiscard]] DiskReport enforce_disk_ceiling(ContextStore& store, std::uint64_t ceiling_bytes, std::uint32_t days);

}  // namespace qz::project_context
