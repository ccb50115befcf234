/*
 * Gathers MCP servers from the Claude and OpenCode configuration files and merges them into one
 * record per identity. Each lister turns its own file layout into AgentMcpServer values through
 * the identity functions, so the merge can compare servers without knowing where they came from.
 * Input order matters: the first server seen with an identity supplies the label and detail shown
 * for it.
 */
#include "agents/mcp/mcp_listings.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/json/parse.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents {
namespace {

// Read and parse failures both collapse to nullopt, so callers treat a broken file like a missing
// one.
std::optional<json::Value> read_json_document(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text.has_value()) return std::nullopt;
  auto value = json::parse(*text);
  if (!value.has_value()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> string_member(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->as_string();
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() {
  const char* home = std::getenv("HOME");
  // The test for a leading slash also rejects an empty HOME.
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home);
}

// Accepts null so that callers can pass the result of a find directly. Sections are appended to
// `out`, not deduplicated.
void collect_claude_mcp_section(const json::Value* section, std::vector<AgentMcpServer>& out) {
  const json::Object* servers = section != nullptr ? section->as_object() : nullptr;
  if (servers == nullptr) return;
  for (const auto& [name, entry] : *servers) {
    const auto command = string_member(entry, "command");
    const auto url = string_member(entry, "url");
    std::vector<std::string> args;
    if (const json::Value* listed = entry.find("args"); listed != nullptr && listed->is_array()) {
      for (const auto& arg : *listed->as_array()) {
        if (arg.is_string()) args.push_back(*arg.as_string());
      }
    }
    std::string identity;
    // A url takes precedence over a command when an entry has both; an entry with neither is
    // skipped.
    if (url) {
      identity = mcp_url_identity(*url);
    } else if (command) {
      identity = mcp_stdio_identity(*command, args);
    } else {
      continue;
    }
    out.push_back({name, std::move(identity), mcp_server_detail(command, args, url)});
  }
}

std::vector<AgentMcpServer> list_claude_mcp_servers(std::string_view project_path,
                                                    const std::optional<std::filesystem::path>& home) {
  std::vector<AgentMcpServer> out;
  const auto document = read_json_document(home ? *home / ".claude.json" : std::filesystem::path(".claude.json"));
  if (!document) return out;
  collect_claude_mcp_section(document->find("mcpServers"), out);
  if (const json::Value* projects = document->find("projects")) {
    // The project is looked up by its exact path text, so another spelling of the same folder
    // finds nothing.
    if (const json::Value* project = projects->find(project_path)) collect_claude_mcp_section(project->find("mcpServers"), out);
  }
  return out;
}

std::vector<AgentMcpServer> list_opencode_mcp_servers(std::string_view project_path,
                                                      const std::optional<std::filesystem::path>& home) {
  std::vector<AgentMcpServer> out;
  // The project's file comes first, so its servers precede those of the user's file in the result.
  // Both are read, and a failure in one does not stop the other.
  const std::filesystem::path files[] = {
      std::filesystem::path(project_path) / "opencode.json",
      (home ? *home : std::filesystem::path()) / ".config" / "opencode" / "opencode.json",
  };
  for (const auto& file : files) {
    const auto document = read_json_document(file);
    const json::Object* servers = nullptr;
    if (document) {
      if (const json::Value* mcp = document->find("mcp")) servers = mcp->as_object();
    }
    if (servers == nullptr) continue;
    for (const auto& [name, entry] : *servers) {
      if (auto url = string_member(entry, "url")) {
        out.push_back({name, mcp_url_identity(*url), mcp_server_detail(std::nullopt, {}, url)});
        continue;
      }
      // Here the command is an array holding the program and its arguments. ["npx", "-y", "pkg"]
      // splits into npx with -y and pkg, giving the identity "stdio:pkg".
      const json::Value* command = entry.find("command");
      if (command == nullptr || !command->is_array()) continue;
      std::vector<std::string> words;
      for (const auto& word : *command->as_array()) {
        if (word.is_string()) words.push_back(*word.as_string());
      }
      // Also covers an array with no strings at all, which would leave no program to take from the
      // front.
      if (words.empty()) continue;
      // Copied before the erase, which would otherwise shift the next word into its place.
      const std::string program = words.front();
      words.erase(words.begin());
      out.push_back({name, mcp_stdio_identity(program, words), mcp_server_detail(program, words, std::nullopt)});
    }
  }
  return out;
}

std::vector<ProjectMcpServer> merge_project_mcp_servers(
    const std::vector<std::pair<AgentId, std::vector<AgentMcpServer>>>& listings) {
  std::map<std::string, ProjectMcpServer> by_identity;
  for (const auto& [agent, servers] : listings) {
    for (const auto& server : servers) {
      auto [it, inserted] = by_identity.try_emplace(server.identity);
      // Later servers with the same identity add only providers; their own label and detail are
      // ignored.
      if (inserted) {
        it->second.identity = server.identity;
        it->second.label = server.name;
        it->second.detail = server.detail;
      }
      auto& providers = it->second.providers;
      // Avoids listing an agent twice under one name, as when a server sits in both its user-wide
      // and its project section. The same agent with a different name is kept as a second
      // provider.
      const bool known = std::any_of(providers.begin(), providers.end(), [&](const McpServerProvider& p) {
        return p.agent_id == agent && p.name == server.name;
      });
      if (!known) providers.push_back({agent, server.name});
    }
  }
  std::vector<ProjectMcpServer> out;
  for (auto& [identity, server] : by_identity) out.push_back(std::move(server));
  // Identities are unique after the merge, so the second comparison settles every tie between
  // equal labels and the order does not depend on the listings' order.
  std::stable_sort(out.begin(), out.end(), [](const ProjectMcpServer& a, const ProjectMcpServer& b) {
    if (a.label != b.label) return a.label < b.label;
    return a.identity < b.identity;
  });
  return out;
}

}  // namespace qz::agents
