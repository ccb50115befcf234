#pragma once
// The Codex CLI's own configuration file, config.toml in the Codex home: its
// "mcp_servers" table, which lists the MCP servers Codex loads. Read afresh
// on every call; nothing is cached or locked. Blocking (one file read).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/mcp/mcp_identity.hpp"
#include "core/result.hpp"

namespace qz::agents::codex {

struct CodexMcpServer {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> url;
};

struct CodexConfig {
  // In the file's order; names exactly as written.
  std::vector<std::pair<std::string, CodexMcpServer>> mcp_servers;
};

// CODEX_HOME when it is set, non-empty and valid UTF-8; else ".codex" in the
// user's home ($HOME when absolute, else the password database). Nothing
// when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> codex_home_dir();

// Nothing when the file does not exist. Fails with the reason for any other
// read error (not UTF-8, a folder in its place, access denied) and for a
// TOML fault: a syntax error or a repeated key anywhere, and a wrong type
// anywhere in "mcp_servers" fails the whole file.
[[nodiscard]] Result<std::optional<CodexConfig>, std::string> read_codex_config(const std::filesystem::path& path);

// One listed server: the registry entry (name, identity key, display
// summary); nothing for an entry with neither a command nor a URL.
[[nodiscard]] std::optional<AgentMcpServer> codex_mcp_server_entry(const std::string& name,
                                                                   const CodexMcpServer& server);

// The servers of <codex home>/config.toml. A missing file lists nothing; a
// file that cannot be read or parsed is the error.
[[nodiscard]] Result<std::vector<AgentMcpServer>, std::string> read_codex_mcp_servers(
    const std::optional<std::filesystem::path>& codex_home);

// The same, never failing: any problem lists nothing.
[[nodiscard]] std::vector<AgentMcpServer> list_codex_mcp_servers(
    const std::optional<std::filesystem::path>& codex_home = codex_home_dir());

}  // namespace qz::agents::codex
