/*
 * Loads MCP server entries from JSON config files, converts them to and from records, and edits
 * single entries in place. Upsert, remove and rename are each a callback handed to
 * edit_json_config, which does the reading, the check for concurrent changes and the atomic write.
 * A callback changes only the parsed document in memory, and an error from it ends the edit before
 * anything is written. Errors travel as plain message strings.
 */
#include "agents/mcp/mcp_config_file.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "agents/mcp/mcp_listings.hpp"
#include "core/json/indent.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/file_stamp.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents {
namespace {

// Bounds how often an edit starts over. On the fifth attempt a changed stamp no longer causes a
// retry, and the result is written.
constexpr int kEditAttempts = 5;

// What tells a file's versions apart between a read and a write (no stamp
// while it is missing), and the mode a rewrite keeps; a new file gets what
// the CLI writing it would give it.
struct FileVersion {
  std::optional<fs::FileStamp> stamp;
  mode_t mode = fs::user_file_mode();

  [[nodiscard]] bool exists() const { return stamp.has_value(); }
};

// Any stat failure, not just a missing file, yields the default version without a stamp. The mask
// keeps the permission and set-id/sticky bits and drops the file type, so 0100600 becomes 0600.
FileVersion version_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {fs::FileStamp::of(info), static_cast<mode_t>(info.st_mode & 07777)};
}

// The value must be null or an object, since the pointer from as_object is dereferenced unchecked;
// servers_object rejects other types first.
json::Object& ensure_object(json::Value& value) {
  if (value.is_null()) value = json::Value(json::Object());
  return *value.as_object();
}

// Removes `name`, the last member taking its place.
bool swap_remove_member(json::Object& object, const std::string& name) {
  auto it = std::find_if(object.begin(), object.end(), [&](const auto& entry) { return entry.first == name; });
  if (it == object.end()) return false;
  // Removing b from a, b, c, d swaps it with d, so the erase takes b off the end and leaves a, d,
  // c.
  if (it != object.end() - 1) std::iter_swap(it, object.end() - 1);
  object.erase(name);
  return true;
}

// Finds or creates the object that holds the servers. A null document or a null mcpServers counts
// as empty and becomes an object, while any other type is an error, so foreign content is not
// overwritten. The returned pointer points into `document` and must not outlive it.
Result<json::Object*, std::string> servers_object(json::Value& document) {
  if (!document.is_null() && !document.is_object()) return fail(std::string("invalid type: the file does not hold a JSON object"));
  json::Object& top = ensure_object(document);
  json::Value* servers = top.find("mcpServers");
  if (servers == nullptr) servers = &top.insert_or_assign("mcpServers", json::Value(json::Object()));
  if (!servers->is_null() && !servers->is_object()) return fail(std::string("invalid type: mcpServers is not a JSON object"));
  return &ensure_object(*servers);
}

}  // namespace

// A missing file is an error here too. Callers that accept one check version_of first or give
// edit_json_config a starting document.
Result<json::Value, std::string> read_json_config(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text.has_value()) return fail(text.error().io.display());
  // The file is read as text: bytes that are not UTF-8 fail the read, not the parse.
  if (!is_valid_utf8(*text)) return fail(std::string("stream did not contain valid UTF-8"));
  auto value = json::parse(*text);
  if (!value.has_value()) return fail(value.error().display());
  return std::move(*value);
}

Result<void, std::string> edit_json_config(const std::filesystem::path& path,
                                           const std::function<Result<void, std::string>(json::Value&)>& edit,
                                           std::optional<json::Value> missing_document) {
  // Every attempt begins from a fresh document, so `edit` may run up to five times and must not
  // depend on running once.
  for (int attempt = 1;; ++attempt) {
    // Taken before the read: a replacement that lands between the two then shows up as a differing
    // stamp below, instead of passing unnoticed.
    const FileVersion before = version_of(path);
    json::Value document;
    if (!before.exists() && missing_document) {
      // Copied, not moved, because a later attempt may need the starting document again.
      document = *missing_document;
    } else {
      QZ_TRY(document, read_json_config(path));
    }
    QZ_TRY_VOID(edit(document));
    const std::string text = json::indent_compact_text(json::to_string(document));
    // Another writer (the CLI itself) replaced the file meanwhile: edit its version.
    if (version_of(path).stamp != before.stamp && attempt < kEditAttempts) continue;
    auto written = fs::write_file_atomically(path, text, before.mode);
    if (!written.has_value()) {
      // Only the rename step has its own message; a failure in any other step is reported as a
      // write failure.
      const std::string prefix =
          written.error().step == "cannot rename" ? "Failed to rename temp file: " : "Failed to write temp file: ";
      return fail(prefix + written.error().io.display());
    }
    return {};
  }
}

std::filesystem::path global_mcp_config_path() {
  auto home = profile_folder();
  return home ? *home / ".claude.json" : std::filesystem::path(".claude.json");
}

// Lenient by design of its checks: a value that is not an object gives an empty list, and members
// of the wrong type are left unset. Each entry still yields one record, in the object's order.
std::vector<McpServerConfig> parse_mcp_servers(const json::Value& servers, std::string_view scope) {
  std::vector<McpServerConfig> out;
  const json::Object* object = servers.as_object();
  if (object == nullptr) return out;
  auto text_of = [](const json::Value& entry, std::string_view key) -> std::optional<std::string> {
    const json::Value* value = entry.find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return *value->as_string();
  };
  // Values that are not strings are dropped one by one: {"A": "1", "B": 2} gives only A. An empty
  // object gives an empty map, not an absent one.
  auto map_of = [](const json::Value& entry, std::string_view key) -> std::optional<std::map<std::string, std::string>> {
    const json::Value* value = entry.find(key);
    if (value == nullptr || !value->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [name, item] : *value->as_object()) {
      if (item.is_string()) out[name] = *item.as_string();
    }
    return out;
  };
  for (const auto& [name, entry] : *object) {
    McpServerConfig server;
    server.name = name;
    server.scope = std::string(scope);
    server.server_type = "stdio";
    // A malformed entry stays in the list as a bare stdio server with just its name and scope.
    if (!entry.is_object()) {
      out.push_back(std::move(server));
      continue;
    }
    if (const json::Value* type = entry.find("type"); type != nullptr && type->is_string()) {
      const std::string& t = *type->as_string();
      // An unrecognised type string falls back to stdio, even when the entry has a url.
      server.server_type = t == "sse" ? "sse" : t == "http" ? "http" : "stdio";
    } else if (entry.find("command") == nullptr && entry.find("url") != nullptr) {
      // Reached when there is no string type: a url without a command means http, and an entry
      // with both stays stdio.
      server.server_type = "http";
    }
    server.command = text_of(entry, "command");
    server.url = text_of(entry, "url");
    if (const json::Value* args = entry.find("args"); args != nullptr && args->is_array()) {
      std::vector<std::string> texts;
      for (const auto& arg : *args->as_array()) {
        // Skips items that are not strings, so ["-y", 3, "pkg"] becomes ["-y", "pkg"].
        if (arg.is_string()) texts.push_back(*arg.as_string());
      }
      server.args = std::move(texts);
    }
    server.env = map_of(entry, "env");
    server.headers = map_of(entry, "headers");
    out.push_back(std::move(server));
  }
  return out;
}

// A server present in both files is returned twice, told apart by its scope. A file that exists
// but cannot be read or parsed fails the whole call, discarding servers already collected.
Result<std::vector<McpServerConfig>, std::string> load_mcp_servers(const std::optional<std::string>& project_path) {
  std::vector<McpServerConfig> out;
  auto add_file = [&](const std::filesystem::path& path, std::string_view scope) -> Result<void, std::string> {
    if (!version_of(path).exists()) return {};
    QZ_TRY(auto document, read_json_config(path));
    if (const json::Value* servers = document.find("mcpServers")) {
      auto parsed = parse_mcp_servers(*servers, scope);
      out.insert(out.end(), parsed.begin(), parsed.end());
    }
    return {};
  };
  QZ_TRY_VOID(add_file(global_mcp_config_path(), "global"));
  if (project_path) QZ_TRY_VOID(add_file(std::filesystem::path(*project_path) / ".mcp.json", "project"));
  return out;
}

// Writes only the members that belong to the server's kind: a command set on an http server is
// left out, as is a url on a stdio one. Empty args and maps are omitted. Stdio gets no "type",
// which parse_mcp_servers reads back as stdio when a command is present.
json::Value build_mcp_server_entry(const McpServerConfig& server) {
  json::Object entry;
  auto put_map = [&](std::string_view key, const std::optional<std::map<std::string, std::string>>& map) {
    if (!map || map->empty()) return;
    json::Object object;
    for (const auto& [name, value] : *map) object.insert_or_assign(name, json::Value(value));
    entry.insert_or_assign(std::string(key), json::Value(std::move(object)));
  };
  if (server.server_type == "sse" || server.server_type == "http") {
    entry.insert_or_assign("type", json::Value(server.server_type));
    if (server.url) entry.insert_or_assign("url", json::Value(*server.url));
    put_map("headers", server.headers);
  } else {
    if (server.command) entry.insert_or_assign("command", json::Value(*server.command));
    if (server.args && !server.args->empty()) {
      json::Array args;
      for (const auto& arg : *server.args) args.emplace_back(arg);
      entry.insert_or_assign("args", json::Value(std::move(args)));
    }
    put_map("env", server.env);
  }
  return json::Value(std::move(entry));
}

Result<std::string, std::string> mcp_config_path_for_scope(std::string_view scope,
                                                           const std::optional<std::string>& project_path) {
  std::filesystem::path path;
  if (scope == "project") {
    if (!project_path) return fail(std::string("Project path required for project-scoped config"));
    path = std::filesystem::path(*project_path) / ".mcp.json";
  } else if (scope == "global") {
    path = global_mcp_config_path();
  } else {
    return fail("Invalid scope: " + std::string(scope));
  }
  std::string text = path.string();
  // POSIX paths may hold arbitrary bytes, so the text is checked before it is returned as a
  // string.
  if (!is_valid_utf8(text)) return fail(std::string("Config path contains invalid characters"));
  return text;
}

Result<void, std::string> upsert_mcp_server_entry(const std::filesystem::path& path, const std::string& name,
                                                  const json::Value& entry, bool create_missing) {
  std::optional<json::Value> missing;
  if (create_missing) {
    missing = json::Value(json::Object{{"mcpServers", json::Value(json::Object())}});
  } else if (!version_of(path).exists()) {
    // If the file disappears after this check, the edit still does not create it: `missing` is
    // empty, so the read fails.
    return fail(std::string("~/.claude.json does not exist. It is managed by Claude Code."));
  }
  return edit_json_config(
      path,
      [&](json::Value& document) -> Result<void, std::string> {
        QZ_TRY(json::Object * servers, servers_object(document));
        // Replaces the whole value under an existing name; members of the old entry that `entry`
        // lacks are not merged in.
        servers->insert_or_assign(name, entry);
        return {};
      },
      std::move(missing));
}

// Removing an unknown name, or from a file without a servers object, succeeds and still rewrites
// the file. A missing file fails with the read's message.
Result<void, std::string> remove_mcp_server_entry(const std::filesystem::path& path, const std::string& name) {
  return edit_json_config(path, [&](json::Value& document) -> Result<void, std::string> {
    if (json::Object* top = document.as_object()) {
      if (json::Value* servers = top->find("mcpServers"); servers != nullptr && servers->is_object()) {
        swap_remove_member(*servers->as_object(), name);
      }
    }
    return {};
  });
}

Result<void, std::string> rename_mcp_server_entry(const std::filesystem::path& path, const std::string& old_name,
                                                  const std::string& new_name) {
  return edit_json_config(path, [&](json::Value& document) -> Result<void, std::string> {
    json::Value* servers = document.is_object() ? document.as_object()->find("mcpServers") : nullptr;
    if (servers == nullptr || !servers->is_object()) return fail(std::string("No mcpServers found"));
    json::Object& object = *servers->as_object();
    const json::Value* found = object.find(old_name);
    if (found == nullptr) return fail("Server '" + old_name + "' not found");
    // Copied out first, because `found` points into the object that the removal is about to
    // change.
    json::Value moved = *found;
    swap_remove_member(object, old_name);
    // An entry already stored under new_name is overwritten.
    object.insert_or_assign(new_name, std::move(moved));
    return {};
  });
}

}  // namespace qz::agents
