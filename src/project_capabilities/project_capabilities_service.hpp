#pragma once
// ProjectCapabilitiesService: what the commands that write a project's files
// under the repository mutation guard call (the stored capability record and
// the MCP server entries), one service registered among the managed state
// objects and built on the open main database.
//
// The project_capabilities folder: the record's file and reply forms
// (`capability_records`, `capability_codec`); the passive probe
// (`capability_probe`); the project environment files (`project_env`); the
// stored file (`capability_file`); live-fire (`live_fire`); the edits of one
// MCP server entry in the Claude Code CLI's files (`mcp_server_edits`), whose
// servers the probe and the capability view read.
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. Its verbs meet only in the
// locks of the engine they call: the repository mutation guard of the
// project, held across one file write (the global ~/.claude.json edits take
// no lock). The reads, the probe and live-fire touch no database; their arms
// call their bodies directly.
//
// The file writes run on the blocking pool; a job that does not complete
// answers its join failure's text, a refused write the guard's or the
// write's own text.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/mcp_server_config.hpp"
#include "core/result.hpp"
#include "project_capabilities/capability_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::project_capabilities {

class ProjectCapabilitiesService {
 public:
  explicit ProjectCapabilitiesService(storage::Database& database);
  ProjectCapabilitiesService(const ProjectCapabilitiesService&) = delete;
  ProjectCapabilitiesService& operator=(const ProjectCapabilitiesService&) = delete;

  // The record replaces `<project>/.claude/project-capabilities.json` whole.
  boost::asio::awaitable<Result<void, std::string>> store_capabilities(std::string project_path,
                                                                       ProjectCapabilitiesRecord record);

  // One MCP server entry of scope "project" (`project_path` required) or
  // "global".
  boost::asio::awaitable<Result<void, std::string>> save_mcp_server(std::optional<std::string> project_path,
                                                                    agents::McpServerConfig server);
  boost::asio::awaitable<Result<void, std::string>> delete_mcp_server(std::optional<std::string> project_path,
                                                                      std::string name, std::string scope);
  boost::asio::awaitable<Result<void, std::string>> rename_mcp_server(std::optional<std::string> project_path,
                                                                      std::string old_name, std::string new_name,
                                                                      std::string scope);

 private:
  storage::Database& database_;
};

}  // namespace qz::project_capabilities
