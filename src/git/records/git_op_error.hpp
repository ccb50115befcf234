#pragma once
// GitOpError: the structured failure of a guarded git write or a git panel
// read, sent to the interface as a JSON object (the rejection body):
// {kind, message, raw, files}. `message` is the sentence for the user,
// `raw` the technical detail (often git's own words).

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::git {

enum class GitOpErrorKind : std::uint8_t {
  kDirtyTree,
  kNoUpstream,
  kDetachedHead,
  kMergeConflict,
  kNonFastForward,
  kNothingToCommit,
  kNoCommits,
  kNoRemote,
  kBranchExists,
  kBranchNotFound,
  kBranchMismatch,
  kBranchInUse,
  kNotARepo,
  kProtectedBranch,
  kInvalidName,
  kUnmergedBranch,
  kStalePreview,
  kUnsafeUndo,
  kAuthentication,
  kCancelled,
  kUnknown,
};

struct GitOpError {
  GitOpErrorKind kind = GitOpErrorKind::kUnknown;
  std::string message;
  std::string raw;
  std::vector<std::string> files = {};

  [[nodiscard]] const std::string& display() const { return message; }
  friend bool operator==(const GitOpError&, const GitOpError&) = default;
};

}  // namespace qz::git

namespace qz::json {

template <>
struct EnumTraits<git::GitOpErrorKind> {
  using E = git::GitOpErrorKind;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kDirtyTree, "dirtyTree"},           {E::kNoUpstream, "noUpstream"},
      {E::kDetachedHead, "detachedHead"},     {E::kMergeConflict, "mergeConflict"},
      {E::kNonFastForward, "nonFastForward"}, {E::kNothingToCommit, "nothingToCommit"},
      {E::kNoCommits, "noCommits"},           {E::kNoRemote, "noRemote"},
      {E::kBranchExists, "branchExists"},     {E::kBranchNotFound, "branchNotFound"},
      {E::kBranchMismatch, "branchMismatch"}, {E::kBranchInUse, "branchInUse"},
      {E::kNotARepo, "notARepo"},             {E::kProtectedBranch, "protectedBranch"},
      {E::kInvalidName, "invalidName"},       {E::kUnmergedBranch, "unmergedBranch"},
      {E::kStalePreview, "stalePreview"},     {E::kUnsafeUndo, "unsafeUndo"},
      {E::kAuthentication, "authentication"}, {E::kCancelled, "cancelled"},
      {E::kUnknown, "unknown"},
  });
};

template <>
struct RecordTraits<git::GitOpError> {
  using R = git::GitOpError;
  static constexpr std::string_view name = "GitOpError";
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind), field("message", &R::message),
                                                 field("raw", &R::raw), field("files", &R::files));
};

}  // namespace qz::json
