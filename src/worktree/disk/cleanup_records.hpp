#pragma once
// The records the disk clean-up commands answer with. Each is written as one
// JSON object, keys in declared order; absent optional texts are written as
// null. Byte sums that overflow are kept at the largest 64-bit value by the
// code that fills them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::worktree {

// A closed session's worktree offered for removal, with its measured size.
struct CleanupCandidate {
  std::string session_id;
  std::string name;
  std::string project_path;
  std::string worktree_path;
  std::string branch;
  std::uint64_t estimated_bytes = 0;
};

struct CleanupPreviewResult {
  std::string debug_session_id;
  std::optional<std::string> support_session_id{};
  std::string preview_token;
  std::string destination_path;
  std::uint64_t available_bytes = 0;
  std::uint64_t required_bytes = 0;
  std::uint64_t reclaimable_bytes = 0;
  bool would_have_enough_space = false;
  std::vector<CleanupCandidate> candidates{};
};

// A selected session whose worktree was kept: a stable code and the
// sentence shown to the user.
struct CleanupSkippedEntry {
  std::string session_id;
  std::string code;
  std::string reason;
};

struct CleanupExecutionResult {
  std::string debug_session_id;
  std::optional<std::string> support_session_id{};
  std::string destination_path;
  std::uint64_t required_bytes = 0;
  std::uint64_t available_bytes_before = 0;
  std::uint64_t available_bytes_after = 0;
  std::uint64_t reclaimed_bytes = 0;
  bool has_enough_space = false;
  std::vector<std::string> removed_session_ids{};
  std::vector<CleanupSkippedEntry> skipped{};
};

struct DiskRecoveryCancelResult {
  std::string debug_session_id;
  std::uint64_t revoked_capabilities = 0;
  bool cancelled = false;
};

// a + b, or the largest 64-bit value when the sum would not fit.
[[nodiscard]] constexpr std::uint64_t saturating_byte_sum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Fills the two derived fields of a preview from its candidates and figures.
void settle_preview_totals(CleanupPreviewResult& result);

}  // namespace qz::worktree

template <>
struct qz::json::RecordTraits<qz::worktree::CleanupCandidate> {
  using R = qz::worktree::CleanupCandidate;
  static constexpr std::string_view name = "CleanupCandidate";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("name", &R::name),
                      field("projectPath", &R::project_path), field("worktreePath", &R::worktree_path),
                      field("branch", &R::branch), field("estimatedBytes", &R::estimated_bytes));
};

template <>
struct qz::json::RecordTraits<qz::worktree::CleanupPreviewResult> {
  using R = qz::worktree::CleanupPreviewResult;
  static constexpr std::string_view name = "CleanupPreviewResult";
  static constexpr auto fields = std::make_tuple(
      field("debugSessionId", &R::debug_session_id), field("supportSessionId", &R::support_session_id),
      field("previewToken", &R::preview_token), field("destinationPath", &R::destination_path),
      field("availableBytes", &R::available_bytes), field("requiredBytes", &R::required_bytes),
      field("reclaimableBytes", &R::reclaimable_bytes), field("wouldHaveEnoughSpace", &R::would_have_enough_space),
      field("candidates", &R::candidates));
};

template <>
struct qz::json::RecordTraits<qz::worktree::CleanupSkippedEntry> {
  using R = qz::worktree::CleanupSkippedEntry;
  static constexpr std::string_view name = "CleanupSkippedEntry";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("code", &R::code), field("reason", &R::reason));
};

template <>
struct qz::json::RecordTraits<qz::worktree::CleanupExecutionResult> {
  using R = qz::worktree::CleanupExecutionResult;
  static constexpr std::string_view name = "CleanupExecutionResult";
  static constexpr auto fields = std::make_tuple(
      field("debugSessionId", &R::debug_session_id), field("supportSessionId", &R::support_session_id),
      field("destinationPath", &R::destination_path), field("requiredBytes", &R::required_bytes),
      field("availableBytesBefore", &R::available_bytes_before),
      field("availableBytesAfter", &R::available_bytes_after), field("reclaimedBytes", &R::reclaimed_bytes),
      field("hasEnoughSpace", &R::has_enough_space), field("removedSessionIds", &R::removed_session_ids),
      field("skipped", &R::skipped));
};

template <>
struct qz::json::RecordTraits<qz::worktree::DiskRecoveryCancelResult> {
  using R = qz::worktree::DiskRecoveryCancelResult;
  static constexpr std::string_view name = "DiskRecoveryCancelResult";
  static constexpr auto fields =
      std::make_tuple(field("debugSessionId", &R::debug_session_id),
                      field("revokedCapabilities", &R::revoked_capabilities), field("cancelled", &R::cancelled));
};
