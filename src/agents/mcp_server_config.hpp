#pragma once
// McpServerConfig: one MCP server entry as kept in an agent's configuration
// and reported by the project capability probe.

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
  std::vector<std::string> args;  // empty when the entry names none
  std::map<std::string, std::string> env;
  std::optional<std::string> url;
  std::map<std::string, std::string> headers;
};

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::McpServerConfig> {
  using R = agents::McpServerConfig;
  static constexpr std::string_view name = "McpServerConfig";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("scope", &R::scope), field("serverType", &R::server_type),
      field("command", &R::command), field("args", &R::args).with_default(), field("env", &R::env).with_default(),
      field("url", &R::url), field("headers", &R::headers).with_default());
};
