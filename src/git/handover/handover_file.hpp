#pragma once
// The handover document's file in the checkout: a new, uniquely named
// Markdown file under ".quillarbor/handovers", reached by a walk that never
// follows a link (a symbolic-link ".quillarbor" or "handovers" is refused),
// created exclusively, written whole and flushed, then re-checked while it
// is still open; a failed write or re-check removes it again. Blocking.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

inline constexpr std::string_view kHandoverFolder = ".quillarbor/handovers";

// Refuses a folder that is a symbolic link (invalidName "The handover folder
// is a symbolic link. ..."); a missing folder passes, as does one below a
// file, whose creation then fails.
Result<void, GitOpError> refuse_symlinked_folder(const std::filesystem::path& folder);

// The branch part of a handover file name: ASCII letters lower-cased and
// digits kept, every run of other characters one "-", at most 64 bytes,
// no trailing "-"; "branch" when nothing is left.
[[nodiscard]] std::string handover_slug(std::string_view branch);

// "{stamp}-{slug}-{id}.md" with the UTC stamp "2026-03-05T14-07-09.042Z" and
// the first 12 hexadecimal digits of a new random UUID.
[[nodiscard]] std::string handover_file_name(std::chrono::system_clock::time_point now, std::string_view branch);

struct HandoverFile {
  std::string relative_path;  // "/"-separated, from the repository root
  std::filesystem::path absolute_path;
};

Result<HandoverFile, GitOpError> create_handover_file(const std::filesystem::path& root, const std::string& branch,
                                                      const std::string& markdown);

}  // namespace qz::git
