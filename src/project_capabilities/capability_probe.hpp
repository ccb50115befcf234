#pragma once
// The passive probe: what a project folder says it can do, read from its
// package.json, tsconfig.json, Cargo.toml, MCP server lists, environment
// variable names and git state. Writes nothing, never fails (whatever cannot
// be read only changes which entries appear). Blocking: one git run.

#include <string>
#include <string_view>

#include "core/time/clock.hpp"
#include "project_capabilities/capability_records.hpp"

namespace qz::project_capabilities {

inline constexpr std::string_view kCapabilitiesLogTarget = "quillarbor_lib::commands::project_capabilities";

[[nodiscard]] ProjectCapabilitiesRecord probe_project_capabilities(const std::string& project_path,
                                                                   const time::Clock& clock = time::system_clock());

}  // namespace qz::project_capabilities
