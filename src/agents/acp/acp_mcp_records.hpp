#pragma once
// The MCP server records an ACP agent receives in `session/new`. Only http
// records are produced; sse and stdio exist for the record type's sake.
// Members are written in the record's order, `_meta` only when present.

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents::acp {

struct McpNameValue {  // HttpHeader and EnvVariable
  std::string name;
  std::string value;
  std::optional<json::Object> meta;
};

struct McpServerHttp {
  std::string name;
  std::string url;
  std::vector<McpNameValue> headers;
  std::optional<json::Object> meta;
};

struct McpServerSse {
  std::string name;
  std::string url;
  std::vector<McpNameValue> headers;
  std::optional<json::Object> meta;
};

struct McpServerStdio {
  std::string name;
  std::string command;  // a path, written as text
  std::vector<std::string> args;
  std::vector<McpNameValue> env;
  std::optional<json::Object> meta;
};

// {"type":"http","name","url","headers"[,"_meta"]}.
[[nodiscard]] json::Value mcp_server_record(const McpServerHttp& server);
// {"type":"sse",...} like http.
[[nodiscard]] json::Value mcp_server_record(const McpServerSse& server);
// {"name","command","args","env"[,"_meta"]}, no "type"; fails with "path
// contains invalid UTF-8 characters" for a command that is not UTF-8.
[[nodiscard]] Result<json::Value, std::string> mcp_server_record(const McpServerStdio& server);

// The http record of an internal server (name, URL) with no headers.
[[nodiscard]] std::optional<json::Value> internal_mcp_server_record(const std::string& name, const std::string& url);

}  // namespace qz::agents::acp
