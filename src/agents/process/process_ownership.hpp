#pragma once
// Process ownership across runs: the claims on child processes that each run
// records under `process-ownership/v1` in the data directory, so that the
// next start (recovery) and this run's final exit (clean-up) can end children
// that outlived their owner.
//
// This build does not record ownership claims yet, so both operations find
// nothing to end: they check that the data directory is available and report
// empty counts. Their reports and error texts are the ones the start-up and
// the exit sequence log.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::agents {

struct RecoveryReport {
  std::size_t terminated = 0;
  std::size_t removed = 0;
  std::size_t live_owner_skipped = 0;
  std::size_t identity_mismatch_removed = 0;
  std::size_t quarantined = 0;
  std::size_t retained = 0;
  std::vector<std::string> errors;
};

struct CleanupReport {
  std::size_t terminated = 0;
  std::size_t removed = 0;
  std::size_t skipped_other_owner = 0;
  std::size_t retained = 0;
  std::vector<std::string> errors;
};

// The diagnostic forms the logs show:
// `RecoveryReport { terminated: 0, ..., errors: ["..."] }`.
[[nodiscard]] std::string debug_form(const RecoveryReport& report);
[[nodiscard]] std::string debug_form(const CleanupReport& report);

// A failure of either operation, shown with its display text.
struct ProcessOwnershipError {
  std::string text;
  [[nodiscard]] const std::string& display() const { return text; }
};

// Processes the claims of earlier runs; run synchronously by the setup hook
// before any task starts. Fails with "application data directory is
// unavailable" when there is no data directory (AppPaths::data).
Result<RecoveryReport, ProcessOwnershipError> recover_process_ownership(
    const std::optional<std::filesystem::path>& data_dir);

// Ends the children this run still lists; called once at the final exit.
// Fails with "Quillarbor application data directory is unavailable" when
// there is no data directory.
Result<CleanupReport, ProcessOwnershipError> final_process_cleanup(const std::optional<std::filesystem::path>& data_dir);

}  // namespace qz::agents
