/*
 * Converts capability records between structs and JSON text through the shared codec. The pretty
 * form is made by indenting the compact one, not by a second encoder, so a change to the record's
 * fields reaches both.
 */
#include "project_capabilities/capability_codec.hpp"

#include "core/json/codec.hpp"
#include "core/json/indent.hpp"

namespace qz::project_capabilities {

Result<ProjectCapabilitiesRecord, json::JsonError> decode_capabilities_text(std::string_view text) {
  return json::decode_text<ProjectCapabilitiesRecord>(text);
}

std::string pretty_capabilities_text(const ProjectCapabilitiesRecord& record) {
  return json::indent_compact_text(compact_capabilities_text(record));
}

std::string compact_capabilities_text(const ProjectCapabilitiesRecord& record) { return json::encode_text(record); }

std::string compact_capability_list_text(const std::vector<ProbedCapability>& capabilities) {
  return json::encode_text(capabilities);
}

}  // namespace qz::project_capabilities
