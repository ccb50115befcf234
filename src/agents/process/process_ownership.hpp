#pragma once
// The two walks over the process-ownership store that bracket a run:
// start-up recovery (records of dead instances: their children are ended,
// gone ones' records removed, invalid files quarantined, claim files that no
// record needs and nobody holds removed) and the final
// clean-up at exit (only this instance's records). Both act only with the
// record's claim held and its identity re-checked; every doubt retains the
// record. Blocking: they run on the setup hook's and the exit's threads.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/process/ownership_store.hpp"
#include "agents/process/process_ownership_error.hpp"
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

// Fail only when the store cannot be resolved, created or listed. The
// data-folder forms take the application's data folder (AppPaths::data;
// AppDataDirUnavailable without one) and this instance's owner identity.
Result<RecoveryReport, ProcessOwnershipError> recover_owned_processes();
Result<RecoveryReport, ProcessOwnershipError> recover_owned_processes(
    const std::optional<std::filesystem::path>& data_dir);
Result<RecoveryReport, ProcessOwnershipError> recover_owned_processes(const ProcessOwnershipContext& context);

Result<CleanupReport, ProcessOwnershipError> final_process_cleanup();
Result<CleanupReport, ProcessOwnershipError> final_process_cleanup(const std::optional<std::filesystem::path>& data_dir);
Result<CleanupReport, ProcessOwnershipError> final_process_cleanup(const ProcessOwnershipContext& context);

}  // namespace qz::agents
