#pragma once
// What going back to a checkpoint answers. Success: {newSha, restoredFrom}.
// Failure: one of eight codes, sent to the interface as the JSON object
// {code, message, detail} (not a plain text, unlike most commands). The
// message is fixed per code; for gitFailed it names the step that failed
// ("Git couldn't {step}."), so the step texts are part of the contract. The
// detail is empty for the codes that carry none.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::worktree {

struct StudioRestoreResult {
  std::string new_sha;        // HEAD after the restore commit
  std::string restored_from;  // the full commit id the checkpoint resolved to
  friend bool operator==(const StudioRestoreResult&, const StudioRestoreResult&) = default;
};

enum class StudioRestoreCode : std::uint8_t {
  kNotARepo,
  kNotAnIsolatedWorkspace,
  kNoTargetSelected,
  kUnknownTarget,
  kUnreachableTarget,
  kOperationInProgress,
  kNothingToRestore,
  kGitFailed,
};

struct StudioRestoreError {
  StudioRestoreCode code = StudioRestoreCode::kGitFailed;
  std::string message;
  std::string detail;

  [[nodiscard]] const std::string& display() const { return message; }
  friend bool operator==(const StudioRestoreError&, const StudioRestoreError&) = default;
};

// Any code but gitFailed, with the code's own message. `detail` is dropped
// for the codes that carry none.
[[nodiscard]] StudioRestoreError studio_restore_refusal(StudioRestoreCode code, std::string detail = {});

// gitFailed: "Git couldn't {step}." with git's error text or the failed check.
[[nodiscard]] StudioRestoreError studio_restore_git_failed(std::string_view step, std::string detail);

}  // namespace qz::worktree

namespace qz::json {

template <>
struct EnumTraits<worktree::StudioRestoreCode> {
  using E = worktree::StudioRestoreCode;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kNotARepo, "notARepo"},
      {E::kNotAnIsolatedWorkspace, "notAnIsolatedWorkspace"},
      {E::kNoTargetSelected, "noTargetSelected"},
      {E::kUnknownTarget, "unknownTarget"},
      {E::kUnreachableTarget, "unreachableTarget"},
      {E::kOperationInProgress, "operationInProgress"},
      {E::kNothingToRestore, "nothingToRestore"},
      {E::kGitFailed, "gitFailed"},
  });
};

template <>
struct RecordTraits<worktree::StudioRestoreResult> {
  using R = worktree::StudioRestoreResult;
  static constexpr std::string_view name = "StudioRestoreResult";
  static constexpr auto fields =
      std::make_tuple(field("newSha", &R::new_sha), field("restoredFrom", &R::restored_from));
};

template <>
struct RecordTraits<worktree::StudioRestoreError> {
  using R = worktree::StudioRestoreError;
  static constexpr std::string_view name = "StudioRestoreError";
  static constexpr auto fields =
      std::make_tuple(field("code", &R::code), field("message", &R::message), field("detail", &R::detail));
};

}  // namespace qz::json
