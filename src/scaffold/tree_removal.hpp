#pragma once
// Removing an entry and everything below it without following a link: a
// link is removed itself, never what it points at.

#include <string>

namespace qz::scaffold {

// Removes `name` of the open folder `dir_fd` and, for a folder, its whole
// content. False when anything could not be removed.
bool remove_entry_at(int dir_fd, const std::string& name);

}  // namespace qz::scaffold
