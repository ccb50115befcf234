#include "agents/process/process_ownership.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"

namespace qz::agents {
namespace {

std::string debug_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(texts[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string debug_form(const RecoveryReport& report) {
  return fmt::format(
      "RecoveryReport {{ terminated: {}, removed: {}, live_owner_skipped: {}, identity_mismatch_removed: {}, "
      "quarantined: {}, retained: {}, errors: {} }}",
      report.terminated, report.removed, report.live_owner_skipped, report.identity_mismatch_removed,
      report.quarantined, report.retained, debug_text_list(report.errors));
}

std::string debug_form(const CleanupReport& report) {
  return fmt::format(
      "CleanupReport {{ terminated: {}, removed: {}, skipped_other_owner: {}, retained: {}, errors: {} }}",
      report.terminated, report.removed, report.skipped_other_owner, report.retained,
      debug_text_list(report.errors));
}

Result<RecoveryReport, ProcessOwnershipError> recover_process_ownership(
    const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return fail(ProcessOwnershipError{"application data directory is unavailable"});
  return RecoveryReport{};
}

Result<CleanupReport, ProcessOwnershipError> final_process_cleanup(
    const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) {
    return fail(ProcessOwnershipError{"Quillarbor application data directory is unavailable"});
  }
  return CleanupReport{};
}

}  // namespace qz::agents
