/*
 * Turns MCP server descriptions into the JSON records that session requests carry. The http and
 * sse overloads share remote_record and report no failure, while the stdio overload returns a
 * Result because its command may not be valid text. All three add _meta only when the description
 * has it.
 */
#include "agents/acp/acp_mcp_records.hpp"

#include "core/utf8.hpp"

namespace qz::agents::acp {

namespace acp_mcp_records_detail {

// Entries stay in order and duplicates are kept; no entries give an empty array, so headers or env
// is present in each record.
json::Value name_value_list(const std::vector<McpNameValue>& entries) {
  json::Array list;
  for (const auto& entry : entries) {
    json::Object record{{"name", entry.name}, {"value", entry.value}};
    if (entry.meta) record.insert_or_assign("_meta", *entry.meta);
    list.emplace_back(std::move(record));
  }
  return list;
}

json::Value remote_record(std::string_view type, const std::string& name, const std::string& url,
                          const std::vector<McpNameValue>& headers, const std::optional<json::Object>& meta) {
  json::Object record{{"type", type}, {"name", name}, {"url", url}, {"headers", name_value_list(headers)}};
  if (meta) record.insert_or_assign("_meta", *meta);
  return record;
}

}  // namespace acp_mcp_records_detail

json::Value mcp_server_record(const McpServerHttp& server) {
  return acp_mcp_records_detail::remote_record("http", server.name, server.url, server.headers, server.meta);
}

json::Value mcp_server_record(const McpServerSse& server) {
  return acp_mcp_records_detail::remote_record("sse", server.name, server.url, server.headers, server.meta);
}

Result<json::Value, std::string> mcp_server_record(const McpServerStdio& server) {
  // Checked before anything is built, as JSON text has to be valid UTF-8.
  if (!is_valid_utf8(server.command)) return fail(std::string("path contains invalid UTF-8 characters"));
  json::Array args;
  for (const auto& arg : server.args) args.emplace_back(arg);
  json::Object record{{"name", server.name},
                      {"command", server.command},
                      {"args", std::move(args)},
                      {"env", acp_mcp_records_detail::name_value_list(server.env)}};
  if (server.meta) record.insert_or_assign("_meta", *server.meta);
  return json::Value(std::move(record));
}

// The optional is filled for each input, since the http overload has no failure to report; the
// record carries an empty headers array and no _meta.
std::optional<json::Value> internal_mcp_server_record(const std::string& name, const std::string& url) {
  return mcp_server_record(McpServerHttp{name, url, {}, std::nullopt});
}

}  // namespace qz::agents::acp
