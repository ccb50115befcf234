/*
 * Reads the MCP servers out of the Codex `config.toml` and turns them into the entries shared by
 * the agents. The path goes from the home directory to the file, through UTF-8 and TOML checks to
 * typed server records, and then to an identity and detail per server. A missing file counts as no
 * configuration, while one malformed server fails the entire read. list_codex_mcp_servers is the
 * lenient end of the chain and drops such errors.
 */
#include "agents/codex/codex_config_file.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents::codex {

namespace codex_config_file_detail {

// Puts the position into the text, as it is lost once the exception has become a plain error
// string.
std::string describe_toml_error(const toml::parse_error& error) {
  std::ostringstream text;
  text << error.description() << " (line " << error.source().begin.line << ", column "
       << error.source().begin.column << ")";
  return text.str();
}

// Keeps three cases apart: a missing key is success with nothing, a string is success with its
// text, and any other type is a failure naming the server and key.
Result<std::optional<std::string>, std::string> text_member(const toml::table& entry, std::string_view server,
                                                            std::string_view key) {
  const toml::node* node = entry.get(key);
  if (node == nullptr) return std::optional<std::string>();
  const auto* text = node->as_string();
  if (text == nullptr) return fail(fmt::format("mcp_servers.{}.{}: expected a string", server, key));
  return std::optional<std::string>(text->get());
}

Result<CodexMcpServer, std::string> read_server(std::string_view name, const toml::node& node) {
  const auto* entry = node.as_table();
  if (entry == nullptr) return fail(fmt::format("mcp_servers.{}: expected a table", name));
  CodexMcpServer server;
  QZ_TRY(server.command, text_member(*entry, name, "command"));
  QZ_TRY(server.url, text_member(*entry, name, "url"));
  // Absent `args` leave the list empty. One item that is not a string fails the server, because
  // dropping it would shift the meaning of the arguments after it.
  if (const toml::node* args = entry->get("args")) {
    const auto* list = args->as_array();
    if (list == nullptr) return fail(fmt::format("mcp_servers.{}.args: expected an array of strings", name));
    for (const auto& item : *list) {
      const auto* text = item.as_string();
      if (text == nullptr) return fail(fmt::format("mcp_servers.{}.args: expected an array of strings", name));
      server.args.push_back(text->get());
    }
  }
  if (const toml::node* env = entry->get("env")) {
    const auto* table = env->as_table();
    if (table == nullptr) return fail(fmt::format("mcp_servers.{}.env: expected a table of strings", name));
    for (const auto& [key, value] : *table) {
      const auto* text = value.as_string();
      if (text == nullptr) return fail(fmt::format("mcp_servers.{}.env: expected a table of strings", name));
      server.env.emplace_back(std::string(key.str()), text->get());
    }
  }
  return server;
}

// HOME wins when it is absolute; unset, empty or relative, it gives way to the user database entry
// of the real user id.
std::optional<std::filesystem::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return std::filesystem::path(home);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r puts the strings that `entry` points to in here, so the buffer must live until the
  // path has been copied out. An entry too large for it makes the call fail, and no home is
  // returned.
  std::vector<char> buffer(16384);
  // A return of 0 with `found` null means the user has no entry, so both have to be tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace codex_config_file_detail

std::optional<std::filesystem::path> codex_home_dir() {
  // An empty or non-UTF-8 CODEX_HOME is treated as unset. Unlike HOME, it may be relative, and it
  // is used as it stands, without ".codex" added.
  if (const char* home = std::getenv("CODEX_HOME"); home != nullptr && *home != '\0' && is_valid_utf8(home)) {
    return std::filesystem::path(home);
  }
  auto home = codex_config_file_detail::user_home_dir();
  if (!home) return std::nullopt;
  return *home / ".codex";
}

Result<std::optional<CodexConfig>, std::string> read_codex_config(const std::filesystem::path& path) {
  using namespace codex_config_file_detail;
  auto text = fs::read_file(path);
  if (!text) {
    // Only a file that does not exist is success with nothing. Other read errors, such as denied
    // permission, fail, so that an unreadable configuration is not taken for an empty one.
    if (text.error().os_code() == ENOENT) return std::optional<CodexConfig>();
    return fail(text.error().display());
  }
  if (!is_valid_utf8(*text)) return fail(std::string("stream did not contain valid UTF-8"));
  // Declared outside the try block because the servers are read from it after parsing.
  toml::table document;
  try {
    document = toml::parse(*text, path.string());
  } catch (const toml::parse_error& error) {
    return fail(describe_toml_error(error));
  }
  CodexConfig config;
  if (const toml::node* servers = document.get("mcp_servers")) {
    const auto* table = servers->as_table();
    if (table == nullptr) return fail(std::string("mcp_servers: expected a table"));
    for (const auto& [name, node] : *table) {
      // Returns at the first bad server, so a caller never sees a partial list.
      QZ_TRY(auto server, read_server(name.str(), node));
      config.mcp_servers.emplace_back(std::string(name.str()), std::move(server));
    }
  }
  return std::optional<CodexConfig>(std::move(config));
}

std::optional<AgentMcpServer> codex_mcp_server_entry(const std::string& name, const CodexMcpServer& server) {
  std::string identity;
  // The URL takes precedence: a server with both `url` and `command` is identified by its URL,
  // though both go into the detail. One with neither has no identity and gives no entry.
  if (server.url) {
    identity = mcp_url_identity(*server.url);
  } else if (server.command) {
    identity = mcp_stdio_identity(*server.command, server.args);
  } else {
    return std::nullopt;
  }
  return AgentMcpServer{name, std::move(identity), mcp_server_detail(server.command, server.args, server.url)};
}

Result<std::vector<AgentMcpServer>, std::string> read_codex_mcp_servers(
    const std::optional<std::filesystem::path>& codex_home) {
  // No known home directory means an empty list, not an error.
  if (!codex_home) return std::vector<AgentMcpServer>();
  QZ_TRY(auto config, read_codex_config(*codex_home / "config.toml"));
  std::vector<AgentMcpServer> listed;
  if (!config) return listed;
  for (const auto& [name, server] : config->mcp_servers) {
    // Servers without an identity are left out silently; the others keep their order.
    if (auto entry = codex_mcp_server_entry(name, server)) listed.push_back(std::move(*entry));
  }
  return listed;
}

// An empty result can mean no servers or a failed read; callers that need the difference use
// read_codex_mcp_servers.
std::vector<AgentMcpServer> list_codex_mcp_servers(const std::optional<std::filesystem::path>& codex_home) {
  auto listed = read_codex_mcp_servers(codex_home);
  return listed ? std::move(*listed) : std::vector<AgentMcpServer>();
}

}  // namespace qz::agents::codex
