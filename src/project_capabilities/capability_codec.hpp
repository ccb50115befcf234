#pragma once
// The JSON forms of a capability record: the pretty text of the stored file
// and the compact text of the command replies. Decoding keeps the reader's
// own messages ("missing field `x`", "duplicate field `x`", with the line and
// column when reading text).

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_error.hpp"
#include "core/result.hpp"
#include "project_capabilities/capability_records.hpp"

namespace qz::project_capabilities {

Result<ProjectCapabilitiesRecord, json::JsonError> decode_capabilities_text(std::string_view text);

// Two-space indent, empty lists as [], no line feed after the last brace.
[[nodiscard]] std::string pretty_capabilities_text(const ProjectCapabilitiesRecord& record);
[[nodiscard]] std::string compact_capabilities_text(const ProjectCapabilitiesRecord& record);
[[nodiscard]] std::string compact_capability_list_text(const std::vector<ProbedCapability>& capabilities);

}  // namespace qz::project_capabilities
