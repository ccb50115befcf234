#pragma once
// Keeping a project's store within bounds: the retention prune drops what
// has aged past the retention period (invalidated claims with their rows,
// invalidation history, finished job records, expired telemetry, old usage
// days), and the disk ceiling prunes when the store and its journal take 90 %
// or more of the ceiling. Blocking.

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

inline constexpr std::uint64_t kStoreDiskCeilingBytes = 262144000;  // 250 MiB
inline constexpr std::uint32_t kRetentionDays = 30;

struct RetentionReport {
  std::uint32_t claims_removed = 0;
};

// One transaction; `days` of at least 1.
Result<RetentionReport, ProjectContextError> prune_store_retention(ContextStore& store, std::uint32_t days);

struct DiskReport {
  std::uint64_t ceiling_bytes = 0;
  std::uint64_t threshold_bytes = 0;  // 90 % of the ceiling
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  bool pruned = false;
  bool degraded = false;  // still at or above the threshold
};

// Below the threshold it only measures; at or above it prunes, checkpoints
// and measures again.
[[nodiscard]] DiskReport enforce_disk_ceiling(ContextStore& store, std::uint64_t ceiling_bytes, std::uint32_t days);

}  // namespace qz::project_context
