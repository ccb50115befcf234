#pragma once
// Throw-away folders of helper sessions, in the system temporary folder and
// private to this user (0700): the working folder of a response-only helper
// (with a deny-all OpenCode configuration) and the per-session folder of a
// spec-writer helper.

#include <filesystem>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "core/result.hpp"

namespace qz::sessions {

// "quillarbor-response-only-XXXXXX"; removed with its contents when dropped.
class ResponseOnlyWorkspace {
 public:
  explicit ResponseOnlyWorkspace(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ResponseOnlyWorkspace(ResponseOnlyWorkspace&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  ResponseOnlyWorkspace& operator=(ResponseOnlyWorkspace&&) = delete;
  ~ResponseOnlyWorkspace();

  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// For OpenCode the folder holds opencode.json denying every permission; for
// the other agents it stays empty.
Result<ResponseOnlyWorkspace, std::string> create_response_only_workspace(agents::AgentId agent);

// {temp}/quillarbor-isolated-rorarazivo/{canonical session UUID}, made new:
// an existing folder is refused.
Result<std::filesystem::path, std::string> create_isolated_rorarazivo_workspace(std::string_view session_id);

// Removes the session's folder (links inside are removed, not followed); a
// missing folder or a non-UUID id is nothing to do, other failures are logged.
void clean_isolated_rorarazivo_workspace(std::string_view session_id);

}  // namespace qz::sessions
