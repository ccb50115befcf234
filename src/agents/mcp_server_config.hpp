#pragma once
// McpServerConfig: one MCP server entry as the interface edits it and the
// project capability probe reports it. Absent optionals are written as null;
// when read, an optional may be missing or null, and name, scope and
// serverType are required in that order.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::agents {

struct McpServerConfig {
  std::string name;
  std::string scope;
  std::string server_type;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> url;
  std::optional<std::map<std::string, std::string>> headers;
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::McpServerConfig> {
  using R = agents::McpServerConfig;
  static constexpr std::string_view name = "McpServerConfig";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("scope", &R::scope), field("serverType", &R::server_type),
      field("command", &R::command), field("args", &R::args), field("env", &R::env), field("url", &R::url),
      field("headers", &R::headers));
};
