#pragma once
// The identity of an untracked entry that the git panel may delete: what it
// is (a regular file or a link, never followed), its mode and the SHA-256 of
// its bytes (a link's target path text). The preview shows it, the delete
// recomputes it under the repository reservation and removes the entry only
// when every field still matches, through the folder reached by a walk that
// never left the repository (unlinkat), so neither an edit nor a link or
// folder swapped in after the preview is deleted in its place.
//
// Blocking file reads; failures are GitOpError values with the panel's texts.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/paths/repo_entry.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

enum class DiscardTargetFileType : std::uint8_t { kRegularFile, kSymlink };

struct DiscardTargetIdentity {
  DiscardTargetFileType file_type = DiscardTargetFileType::kRegularFile;
  std::uint32_t mode = 0;  // st_mode of the entry itself (type and permission bits)
  std::uint64_t byte_length = 0;
  std::string content_sha256;  // 64 lower-case hexadecimal digits
  friend bool operator==(const DiscardTargetIdentity&, const DiscardTargetIdentity&) = default;
};

// The entry named by `path` below the repository, its folder opened by the
// no-link walk. Failures: "Couldn't verify the repository path.",
// "The selected file path is invalid.", "The selected file is outside this
// repository." (".." or a link on the way), "Couldn't verify the selected file.".
Result<RepoEntry, GitOpError> resolve_untracked_target(const std::filesystem::path& folder, const std::string& path);

// Hashes the entry in 65,536-byte chunks. Only a regular file or a link is
// accepted; the entry's type and mode are read before and after hashing.
Result<DiscardTargetIdentity, GitOpError> capture_target_identity(const RepoEntry& entry, const std::string& path);

// resolve_untracked_target, then capture_target_identity.
Result<DiscardTargetIdentity, GitOpError> capture_discard_target(const std::filesystem::path& folder,
                                                                 const std::string& path);

// Recomputes the identity and removes the entry itself (a link, never its
// target) when it equals `expected`.
Result<void, GitOpError> delete_confirmed_untracked(const std::filesystem::path& folder, const std::string& path,
                                                    const DiscardTargetIdentity& expected);

}  // namespace qz::git

namespace qz::json {

template <>
struct EnumTraits<git::DiscardTargetFileType> {
  using E = git::DiscardTargetFileType;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kRegularFile, "regularFile"},
      {E::kSymlink, "symlink"},
  });
};

// Written as an object; read from an object or an array of the four values.
template <>
struct RecordTraits<git::DiscardTargetIdentity> {
  using R = git::DiscardTargetIdentity;
  static constexpr std::string_view name = "DiscardTargetIdentity";
  static constexpr auto fields =
      std::make_tuple(field("fileType", &R::file_type), field("mode", &R::mode), field("byteLength", &R::byte_length),
                      field("contentSha256", &R::content_sha256));
};

}  // namespace qz::json
