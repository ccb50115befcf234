/*
 * Turns configuration requests into app-server calls for one live session, and handles the local
 * config.toml without a session. The session-bound coroutines build a JSON parameter object, hand
 * it to codex_rpc_for_session and pass its error text straight on. Reading and writing take one
 * request, while the MCP status listing repeats its request and merges the pages into one array.
 * Nothing is kept between calls: cursors and collected entries live in the coroutine's frame.
 */
#include "commands/codex/codex_config_commands.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <set>

#include "agents/codex/codex_session.hpp"
#include "commands/codex/codex_rpc_for_session.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::commands {

namespace codex_config_commands_detail {

// An app-server that keeps answering with cursors is not followed forever.
constexpr int kMaxMcpStatusPages = 100;

// The first page is requested without a "cursor" key at all, not with a null or empty one; later
// pages add the cursor the previous reply gave.
json::Value mcp_status_page_params(const std::optional<std::string>& cursor) {
  json::Object params;
  params.append_unchecked("detail", "full");
  if (cursor) params.append_unchecked("cursor", *cursor);
  return json::Value(std::move(params));
}

}  // namespace codex_config_commands_detail

boost::asio::awaitable<Result<json::Value, std::string>> codex_read_config(agents::LiveAgents& live_agents,
                                                                         std::string session_id,
                                                                         bool include_layers) {
  std::string method = "config/read";
  json::Value params = agents::codex::build_config_read_params(std::nullopt, include_layers);
  co_return co_await codex_rpc_for_session(live_agents, std::move(session_id), std::move(method), std::move(params));
}

boost::asio::awaitable<Result<json::Value, std::string>> codex_write_config_value(
    agents::LiveAgents& live_agents, std::string session_id, std::string key_path, json::Value value,
    std::string merge_strategy, std::optional<std::string> expected_version) {
  json::Object object;
  object.append_unchecked("keyPath", std::move(key_path));
  object.append_unchecked("mergeStrategy", std::move(merge_strategy));
  object.append_unchecked("value", std::move(value));
  if (expected_version && !expected_version->empty()) {
    object.append_unchecked("expectedVersion", std::move(*expected_version));
  }
  std::string method = "config/value/write";
  json::Value params(std::move(object));
  co_return co_await codex_rpc_for_session(live_agents, std::move(session_id), std::move(method), std::move(params));
}

boost::asio::awaitable<Result<json::Value, std::string>> codex_list_mcp_status(agents::LiveAgents& live_agents,
                                                                             std::string session_id) {
  using namespace codex_config_commands_detail;
  json::Array entries;
  std::optional<std::string> cursor;
  std::set<std::string> followed;
  // Reaching the page limit is not an error: the entries gathered so far are returned as a normal
  // result.
  for (int page = 0; page < kMaxMcpStatusPages; ++page) {
    std::string method = "mcpServerStatus/list";
    json::Value params = mcp_status_page_params(cursor);
    // `session_id` is copied here because the next page needs it again; method and params are
    // rebuilt on each turn and can be moved.
    auto reply = co_await codex_rpc_for_session(live_agents, session_id, std::move(method), std::move(params));
    // A failure on a later page drops the entries of the earlier ones, so a caller gets a full
    // merge or an error text.
    if (!reply) co_return fail(std::move(reply.error()));
    // A reply whose "data" is absent or not an array adds no entries, but its cursor is still
    // followed.
    if (const json::Value* data = reply->find("data"); data != nullptr && data->is_array()) {
      for (const json::Value& entry : *data->as_array()) entries.push_back(entry);
    }
    const json::Value* next = reply->find("nextCursor");
    // A "nextCursor" that is not a string ends the paging like an absent one. With replies giving
    // "a", "b", "a", the third insert fails and the loop ends after three requests.
    const std::string* next_text = next != nullptr ? next->as_string() : nullptr;
    // A repeated cursor would page the same entries again, without end.
    if (next_text == nullptr || next_text->empty() || !followed.insert(*next_text).second) break;
    cursor = *next_text;
  }
  co_return json::Value(json::Object{{"data", std::move(entries)}});
}

Result<json::Value, std::string> codex_open_config_toml(const std::optional<std::filesystem::path>& codex_home,
                                                        const CodexPathOpener& opener) {
  if (!codex_home) return fail(std::string("Failed to create config.toml: the Codex home folder is unknown"));
  const std::filesystem::path path = *codex_home / "config.toml";
  struct stat metadata {};
  // lstat does not follow links, so a config.toml that is a dangling symlink counts as present and
  // is not replaced by the header file.
  if (::lstat(path.c_str(), &metadata) != 0) {
    const std::filesystem::path parent = path.parent_path();
    // The folder must exist before the file can be written into it, and its failure names the
    // folder rather than the file.
    if (auto created = fs::create_private_dirs(parent); !created) {
      return fail(fmt::format("Failed to create {}: {}", parent.string(), created.error().io.display()));
    }
    if (auto written = fs::write_file_atomically(path, kCodexConfigHeader, 0600); !written) {
      return fail(fmt::format("Failed to create {}: {}", path.string(), written.error().io.display()));
    }
  }
  if (auto opened = opener(path); !opened) return fail(fmt::format("Failed to open config.toml: {}", opened.error()));
  return json::Value();
}

}  // namespace qz::commands
