#pragma once
// The plain-text project description the spec-writing agent starts from:
// name and path, framework, package manager, CLAUDE.md, dependencies,
// routes, components, hooks, stores, types, existing specs and recent
// commits, as blocks separated by one blank line. With recall on, the
// vault's notes on the paths it names follow as a section of their own.

#include <boost/asio/awaitable.hpp>
#include <string>

namespace qz::storage {
class Database;
}

namespace qz::documentation {

// Blocking (files, one git run); never fails: a missing source drops its block.
[[nodiscard]] std::string build_spec_context(const std::string& project_path);
// The framework of the first marker file present, else "Unknown".
[[nodiscard]] std::string detect_project_framework(const std::string& project_path);

// build_spec_context on the blocking pool, then the recall section.
boost::asio::awaitable<std::string> gather_spec_context(storage::Database& database, std::string project_path);

}  // namespace qz::documentation
