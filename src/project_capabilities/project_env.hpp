#pragma once
// A project's environment files, read two ways: the variable names each file
// defines (values never read; the probe and the scaffolding's checks use
// them) and the name-to-value map live-fire sends credentials from. A file
// that is missing, unreadable or not UTF-8 contributes nothing. Blocking.

#include <map>
#include <string>
#include <vector>

namespace qz::project_capabilities {

// Name -> the files (".env", ".env.local", ...) that define it, one element
// per defining line, in reading order; the eight files, ".env.test" ones
// included. A line without "=" names itself.
[[nodiscard]] std::map<std::string, std::vector<std::string>> scan_env_file_keys(const std::string& project_path);

// Name -> value from the six non-test files, later files overriding earlier
// ones; quote characters at both ends of a value are stripped, and a line
// whose value is then empty leaves the name as an earlier file set it.
[[nodiscard]] std::map<std::string, std::string> read_project_env(const std::string& project_path);

}  // namespace qz::project_capabilities
