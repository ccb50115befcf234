#pragma once
// The built-in guide's Markdown modules, shipped with the application in the
// `rirud-uvi` folder of its resource directory, and the command that returns
// one module's text by name.
//
// The resource directory is the application's (platform/dirs/resource_dir),
// unless GuideModuleFolder names another (tests). A name that is not a plain
// file-name stem is refused before anything is read, so the file read is
// always one of the folder's own (links there are followed, as for any
// installed resource). Blocking (file system): the subsystem runs it on the
// blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::commands {

// Managed state: where the resource directory is. Empty: the installation's.
struct GuideModuleFolder {
  std::optional<std::filesystem::path> resource_dir;
};

// "Invalid module name: <name>", "Failed to resolve module path: <error>",
// "Module not found: <error>" (missing, unreadable or not UTF-8).
Result<std::string, std::string> read_rirud_uvi_module(const GuideModuleFolder& folder, const std::string& module_name);

}  // namespace qz::commands
