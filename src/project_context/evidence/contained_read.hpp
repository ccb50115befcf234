#pragma once
// Reading a project file an evidence provider quotes (a manifest, a tag
// file, an index artifact, a document): opened without blocking and
// without becoming the controlling terminal, so a FIFO named `package.json`
// cannot hang the read; only a regular file is read; and the file the
// descriptor really names must lie inside the canonical workspace root.
//
// Unlike the workspace listing, which opens each name beneath the root and
// refuses every link, this read follows links and checks where they lead: a
// project may link a tag file or an index into place (an absolute link that
// points inside the workspace stays allowed), while a cloned manifest
// linked into the user's home must never flow into claims and prompts.
// Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::project_context {

enum class ContainedReadFailure : std::uint8_t {
  kMissing,      // no such file
  kNotRegular,   // a folder, FIFO, socket or device
  kOutsideRoot,  // it resolves outside the workspace
  kReadFailed,   // it could not be opened or read
};

struct ContainedFile {
  std::string bytes;       // at most the asked number of bytes
  std::uint64_t size = 0;  // the file's whole size
  std::int64_t mtime_ms = 0;
};

// `relative` names the file under `root`; at most `max_bytes` are read.
Result<ContainedFile, ContainedReadFailure> read_contained_file(const std::filesystem::path& root,
                                                                std::string_view relative, std::uint64_t max_bytes);

// Whether `relative` under `root` is a regular file inside the root (links
// followed); nothing is read.
[[nodiscard]] bool is_contained_regular_file(const std::filesystem::path& root, std::string_view relative);

// A file's fingerprint: the SHA-256 of its content when it has at most
// 1 MiB, else "meta:<size>:<mtime ms>".
[[nodiscard]] std::string fingerprint_contained_file(const ContainedFile& file);
inline constexpr std::uint64_t kContentFingerprintLimit = 1024 * 1024;

// The same fingerprint of `relative` under `root`, opened and checked as
// read_contained_file does; a file above the limit is never read (one that
// grows past it while being read gets the "meta:" form too). Nothing when
// the file cannot be read.
[[nodiscard]] std::optional<std::string> fingerprint_contained_path(const std::filesystem::path& root,
                                                                    std::string_view relative);

}  // namespace qz::project_context
