/*
 * Saves, deletes and renames MCP server entries in one of two config files, chosen by scope: the
 * project's .mcp.json or the user's global config. The file edits run on the blocking pool so that
 * they do not stall the coroutine's thread. Project edits also hold the repository mutation guard
 * while they run; global edits do not, as that file belongs to no repository. Any other scope is
 * refused before a file is touched.
 */
#include "project_capabilities/mcp_server_edits.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "agents/mcp/mcp_config_file.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"

namespace qz::project_capabilities {
namespace {

constexpr const char* kMcpTarget = "quillarbor_lib::commands::mcp";

bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Runs one file edit on the blocking pool.
template <class F>
boost::asio::awaitable<Result<void, std::string>> edit_on_blocking_pool(F edit) {
  // There are two layers of result: the outer one says whether the pool ran the job, the inner one
  // is the edit's own outcome. Both reach the caller as plain error text.
  auto done = co_await rt::run_blocking(std::move(edit));
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

// The project's .mcp.json edited under the repository mutation guard.
template <class F>
boost::asio::awaitable<Result<void, std::string>> edit_project_file(storage::Database& database,
                                                                    const std::string& project_path, F edit) {
  std::vector<std::string> repositories{project_path};
  // The guard must be held before the edit starts. If it cannot be had, the macro returns the
  // error here and the file stays untouched.
  QZ_CO_TRY(auto guard,
            co_await merge_integration::await_repository_mutation_guard(&database, std::move(repositories)));
  auto edited = co_await edit_on_blocking_pool(std::move(edit));
  // Released only after the edit has finished, whether it succeeded or not, so the error is
  // returned without holding up others who want the guard.
  guard.reset();
  co_return edited;
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> save_mcp_server(storage::Database& database,
                                                                  std::optional<std::string> project_path,
                                                                  agents::McpServerConfig server) {
  const json::Value entry = agents::build_mcp_server_entry(server);
  Result<void, std::string> edited;
  if (server.scope == "project") {
    if (!project_path) co_return fail(std::string("Project path required for project-scoped server"));
    // The lambda owns copies of the path, name and entry because it runs on another thread, and
    // server.name is still needed for the log line below.
    auto upsert = [path = std::filesystem::path(*project_path) / ".mcp.json", name = server.name, entry] {
      return agents::upsert_mcp_server_entry(path, name, entry, true);
    };
    edited = co_await edit_project_file(database, *project_path, std::move(upsert));
  } else if (server.scope == "global") {
    const auto path = agents::global_mcp_config_path();
    // The global file is never created here: another program manages it, so a missing file is an
    // error. Project scope has no such check and passes true as the last argument where this
    // branch passes false.
    if (!file_exists(path)) co_return fail(std::string("~/.claude.json does not exist. It is managed by Claude Code."));
    auto upsert = [path, name = server.name, entry] { return agents::upsert_mcp_server_entry(path, name, entry, false); };
    edited = co_await edit_on_blocking_pool(std::move(upsert));
  } else {
    co_return fail("Invalid scope: " + server.scope);
  }
  if (!edited.has_value()) co_return edited;
  QZ_LOG_INFO(kMcpTarget, "MCP server saved: name={}, scope={}", server.name, server.scope);
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> delete_mcp_server(storage::Database& database,
                                                                    std::optional<std::string> project_path,
                                                                    std::string name, std::string scope) {
  Result<void, std::string> edited;
  if (scope == "project") {
    if (!project_path) co_return fail(std::string("Project path required for project-scoped server"));
    // Set by the edit on the pool thread and read only after the co_await has returned. It lives
    // in this coroutine's frame, so the edit must not outlast the await.
    bool wrote = false;
    auto remove = [path = std::filesystem::path(*project_path) / ".mcp.json", name, &wrote]() -> Result<void, std::string> {
      // Tested inside the edit, so it runs under the guard and no other guarded change can come
      // between the check and the removal.
      if (!file_exists(path)) return {};
      // Means that the file was there and a removal was attempted, not that the named entry was
      // found.
      wrote = true;
      return agents::remove_mcp_server_entry(path, name);
    };
    edited = co_await edit_project_file(database, *project_path, std::move(remove));
    // A project without .mcp.json has nothing to delete: nothing is logged.
    if (edited.has_value() && !wrote) co_return edited;
  } else if (scope == "global") {
    const auto path = agents::global_mcp_config_path();
    // Unlike project scope, where a missing file counts as success, a missing global file is an
    // error.
    if (!file_exists(path)) co_return fail(std::string("~/.claude.json does not exist"));
    auto remove = [path, name] { return agents::remove_mcp_server_entry(path, name); };
    edited = co_await edit_on_blocking_pool(std::move(remove));
  } else {
    co_return fail("Invalid scope: " + scope);
  }
  if (!edited.has_value()) co_return edited;
  QZ_LOG_INFO(kMcpTarget, "MCP server deleted: name={}, scope={}", name, scope);
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> rename_mcp_server(storage::Database& database,
                                                                    std::optional<std::string> project_path,
                                                                    std::string old_name, std::string new_name,
                                                                    std::string scope) {
  if (scope == "project") {
    if (!project_path) co_return fail(std::string("Project path required for project-scoped server"));
    auto rename = [path = std::filesystem::path(*project_path) / ".mcp.json", old_name,
                   new_name]() -> Result<void, std::string> {
      // Renaming needs an existing entry, so a missing file is an error here, although delete
      // accepts it.
      if (!file_exists(path)) return fail(std::string(".mcp.json does not exist"));
      return agents::rename_mcp_server_entry(path, old_name, new_name);
    };
    // The edit's result is passed straight through, and unlike save and delete no log line is
    // written on success.
    co_return co_await edit_project_file(database, *project_path, std::move(rename));
  }
  if (scope == "global") {
    const auto path = agents::global_mcp_config_path();
    if (!file_exists(path)) co_return fail(std::string("~/.claude.json does not exist"));
    auto rename = [path, old_name, new_name] { return agents::rename_mcp_server_entry(path, old_name, new_name); };
    co_return co_await edit_on_blocking_pool(std::move(rename));
  }
  co_return fail("Invalid scope: " + scope);
}

}  // namespace qz::project_capabilities
