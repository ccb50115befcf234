#pragma once
// The bounded, sorted list of a workspace's files with a fingerprint of
// each: from git when the workspace is a repository (tracked files, then the
// untracked ones git does not ignore), otherwise by walking the tree without
// following links. Every candidate passes the exclusion rules; links are
// never listed ("symlink" or "escape"), nor files whose folder is a link
// leading out of the root ("escape"); a file whose folder is a link that
// stays inside is listed and read through the folder it resolves to. A
// file's content is read through a descriptor opened beneath the workspace
// root (no link followed at any component, non-blocking, and only a regular
// file is read), so a FIFO, a socket or a device never stalls a listing, and
// a file swapped for a link is never read. Nothing here fails: problems show as missing files, counts,
// empty hashes or the truncated flag. Blocking.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/cancellation_token.hpp"
#include "project_context/model/context_scope.hpp"
#include "settings/settings_sections.hpp"

namespace qz::project_context {

struct FileFingerprint {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string content_hash;
};
using FingerprintMap = std::map<std::string, FileFingerprint, std::less<>>;

struct WorkspaceFile {
  std::string path;          // "/"-separated, relative to the workspace
  std::string content_hash;  // SHA-256 hex, "meta:<size>:<mtime_ms>" when not read, empty when unreadable
  std::string classification;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::uint32_t line_count = 0;
  bool is_untracked = false;
};

struct WorkspaceListing {
  std::vector<WorkspaceFile> files;  // by path
  std::vector<std::pair<std::string, std::uint64_t>> exclusion_counts;
  std::uint64_t files_read = 0;
  bool truncated = false;
};

inline constexpr std::size_t kListingFileLimit = 25000;
inline constexpr std::uint64_t kListingFileSizeLimit = 8 * 1024 * 1024;
inline constexpr std::uint64_t kListingHashSizeLimit = 1024 * 1024;

// How many file contents one listing may read in the configuration's mode.
[[nodiscard]] std::uint32_t listing_read_budget(const settings::ProjectContextConfig& config);

// The whole workspace. Unchanged files (same size and modification time as
// in `known`) keep their known hash without being read.
[[nodiscard]] WorkspaceListing list_workspace_files(const ContextScope& scope,
                                                    const settings::ProjectContextConfig& config,
                                                    const FingerprintMap& known, const sync::CancellationToken& cancel,
                                                    std::uint32_t read_budget);

// Only the given relative paths (a missing one is simply not listed).
[[nodiscard]] WorkspaceListing list_selected_workspace_files(const ContextScope& scope,
                                                             const settings::ProjectContextConfig& config,
                                                             const std::vector<std::string>& paths,
                                                             const FingerprintMap& known,
                                                             const sync::CancellationToken& cancel);

// The listing of a job's paths completed with the known files it did not
// touch, less the removed ones.
[[nodiscard]] WorkspaceListing complete_partial_listing(const WorkspaceListing& listing, const FingerprintMap& known,
                                                        const std::vector<std::string>& removed);

// NUL in the first 8 KiB, or more than 30 % suspicious bytes there.
[[nodiscard]] bool looks_binary(std::string_view bytes);

// "/"-separated, without "." and empty parts; none for "..", a drive or nothing.
[[nodiscard]] std::optional<std::string> normalize_listing_path(std::string_view text);

}  // namespace qz::project_context
