#pragma once
// Failure texts of template verification and scaffolding.

#include <string>
#include <string_view>

namespace qz {
class IoError;
}

namespace qz::scaffold {

// A command-line template entry has no `cli_command`.
inline constexpr std::string_view kCliTemplateMissingCommand = "CLI template missing cli_command";
// "Failed to remove .git: <I/O error>".
std::string remove_git_folder_failed_message(const IoError& cause);

}  // namespace qz::scaffold
