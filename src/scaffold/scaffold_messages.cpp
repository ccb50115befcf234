/*
 * Builds one failure text from an I/O error's own display wording.
 */
#include "scaffold/scaffold_messages.hpp"

#include "core/io_error.hpp"

namespace qz::scaffold {

std::string remove_git_folder_failed_message(const IoError& cause) { return "Failed to remove .git: " + cause.display(); }

}  // namespace qz::scaffold
