#pragma once
// Reading a saved handover back from git's object database (never the
// working tree or the index): the exact commit, a blob at a path of the
// handover folder, its size checked before a byte of it is read (8 MiB at
// most), then exactly that many bytes, strict UTF-8, returned untouched
// (byte-order mark and carriage returns kept). Takes no lock and changes
// nothing. Blocking.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

inline constexpr std::uint64_t kMaxHandoverArtifactBytes = 8388608;

// ".quillarbor/handovers/<name>.md" with a name of 3 to 255 bytes of ASCII
// letters, digits, "-", "." and "_", the whole path at most 512 bytes;
// returned unchanged. invalidName "The recovery artifact must be inside the
// repository handover folder." or "The recovery artifact path is not a
// valid handover Markdown file.".
Result<std::string, GitOpError> validate_handover_artifact_path(const std::string& relative_path);

// The exact blob id of `relative_path` in `commit`, lower-cased. Not a blob:
// the caller's kind and message (raw git's error, or "expected blob, found
// object type {type}"); an id git does not print whole: unknown "Git could
// not resolve the exact handover blob identity.". Both carry the path.
Result<std::string, GitOpError> resolve_handover_blob_id(const std::filesystem::path& repository,
                                                         const std::string& commit, const std::string& relative_path,
                                                         GitOpErrorKind not_blob_kind, std::string not_blob_message);

struct HandoverArtifactLocation {
  std::string commit_sha;
  std::string relative_path;
};

Result<std::string, GitOpError> read_handover_artifact(const std::filesystem::path& project,
                                                       const HandoverArtifactLocation& location);

}  // namespace qz::git
