/*
 * Writes a record as indented JSON text by hand, member by member. The member names must stay
 * equal to those in the RecordTraits of the header, because the store reads the file back through
 * them.
 */
#include "agents/process/ownership_record.hpp"

#include "core/json/writer.hpp"

namespace qz::agents {
namespace {

// The opening brace continues the line of its key, so the indent goes only before the later lines;
// it is that of the key, and the members get two spaces more.
void append_indented_identity(std::string& out, const OsProcessIdentity& identity, std::string_view indent) {
  out += "{\n";
  out += indent;
  out += "  \"pid\": " + std::to_string(identity.pid) + ",\n";
  out += indent;
  out += "  \"birthIdentity\": ";
  json::write_escaped_string(out, identity.birth_identity);
  out += "\n";
  out += indent;
  out += "}";
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_escaped_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string ownership_record_file_text(const PersistedProcessRecord& record) {
  std::string out = "{\n";
  // std::to_string widens the 8-bit version to a number, giving the digit 2; appending the field
  // itself would add a raw character.
  out += "  \"schemaVersion\": " + std::to_string(record.schema_version) + ",\n";
  out += "  \"recordId\": ";
  json::write_escaped_string(out, record.record_id);
  out += ",\n  \"owner\": {\n    \"instanceId\": ";
  json::write_escaped_string(out, record.owner.instance_id);
  out += ",\n    \"process\": ";
  append_indented_identity(out, record.owner.process, "    ");
  out += "\n  },\n  \"child\": ";
  append_indented_identity(out, record.child, "  ");
  out += ",\n  \"kind\": ";
  json::write_escaped_string(out, json_name(record.kind));
  out += ",\n  \"sessionId\": ";
  append_optional_text(out, record.session_id);
  out += ",\n  \"workspacePath\": ";
  append_optional_text(out, record.workspace_path);
  out += ",\n  \"registeredAt\": ";
  json::write_escaped_string(out, record.registered_at);
  // publish_ownership_record_file cuts off exactly this last line feed and writes it separately,
  // so the text must keep ending with it.
  out += "\n}\n";
  return out;
}

}  // namespace qz::agents
