#pragma once
// The MCP servers the Claude Code CLI starts live in its own files: the
// "mcpServers" member of ~/.claude.json (scope "global") and of the
// project's .mcp.json (scope "project"). This reads those files, turns their
// entries into McpServerConfig records and back, and edits one entry at a
// time, carrying every other member through unchanged (insertion order).
//
// A rewrite goes through a uniquely named temporary in the same folder with
// the target's mode, fsynced and renamed over the target; when the target
// changed since it was read (the CLI writes .claude.json too), the edit is
// redone on the new content. Files are written indented by two spaces with
// no final newline. Blocking; callable from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/mcp_server_config.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents {

// The parsed file, or the bare I/O or parser message.
Result<json::Value, std::string> read_json_config(const std::filesystem::path& path);

// Reads the file (or starts from `missing_document` when it does not exist
// and one is given), applies `edit`, and writes the result. Fails with the
// read's message, the edit's, "Failed to write temp file: <error>" or
// "Failed to rename temp file: <error>".
Result<void, std::string> edit_json_config(const std::filesystem::path& path,
                                           const std::function<Result<void, std::string>(json::Value&)>& edit,
                                           std::optional<json::Value> missing_document = std::nullopt);

// ~/.claude.json (relative .claude.json without a profile folder).
[[nodiscard]] std::filesystem::path global_mcp_config_path();

[[nodiscard]] std::vector<McpServerConfig> parse_mcp_servers(const json::Value& servers, std::string_view scope);
// The global file's servers, then the project's; a missing file adds none.
Result<std::vector<McpServerConfig>, std::string> load_mcp_servers(const std::optional<std::string>& project_path);
[[nodiscard]] json::Value build_mcp_server_entry(const McpServerConfig& server);

// "Project path required for project-scoped config", "Invalid scope: <s>",
// "Config path contains invalid characters".
Result<std::string, std::string> mcp_config_path_for_scope(std::string_view scope,
                                                           const std::optional<std::string>& project_path);

// The entry edits. upsert: "~/.claude.json does not exist. It is managed by
// Claude Code." for a missing file unless it may be created; rename: "No
// mcpServers found", "Server '<old>' not found". Removal moves the last
// member into the removed member's place.
Result<void, std::string> upsert_mcp_server_entry(const std::filesystem::path& path, const std::string& name,
                                                  const json::Value& entry, bool create_missing);
Result<void, std::string> remove_mcp_server_entry(const std::filesystem::path& path, const std::string& name);
Result<void, std::string> rename_mcp_server_entry(const std::filesystem::path& path, const std::string& old_name,
                                                  const std::string& new_name);

}  // namespace qz::agents
