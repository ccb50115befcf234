#pragma once
// The instructions file OpenCode is pointed at: `.quillarbor/opencode-
// instructions.md` below a workspace or an isolation root. The folder and the
// file are reached without following links: a repository that plants a link
// there (to ~/.bashrc, say) gets a refusal, never a write through it.
//
// Blocking file-system work.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::agents::acp {

inline constexpr std::string_view kInstructionsFolderName = ".quillarbor";
inline constexpr std::string_view kInstructionsFileName = "opencode-instructions.md";

struct InstructionsWriteError {
  enum class Kind {
    kFolderIsLink,  // `.quillarbor` is a symbolic link (or not a folder)
    kFileIsLink,    // the instructions file is a symbolic link
    kSystem,        // any other failure; `message` is the system's text
  };
  Kind kind;
  std::string message;
};

// Creates `.quillarbor` below `base` when missing and replaces the file's
// content with `text` (a temporary and renameat inside the opened folder).
// Returns the file's path.
[[nodiscard]] Result<std::filesystem::path, InstructionsWriteError> write_instructions_file(
    const std::filesystem::path& base, std::string_view text);

// Deletes the file written for a session. A file already gone is fine; any
// other failure is logged as a warning. A `.quillarbor` turned into a link
// meanwhile is not followed.
void remove_instructions_file(const std::filesystem::path& file);

}  // namespace qz::agents::acp
