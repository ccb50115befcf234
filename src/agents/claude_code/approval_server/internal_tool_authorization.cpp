/*
 * Decides whether a project-context call matches the capability behind it, comparing session
 * first, then project and workspace directories. The checks run in a fixed order and the first
 * that fails supplies the reason code, so later ones may rely on pointers tested earlier.
 * Directories are compared as normalised text before the file system is consulted.
 */
#include "agents/claude_code/approval_server/internal_tool_authorization.hpp"

#include <filesystem>
#include <system_error>

#include "agents/approval/tool_names.hpp"
#include "core/white_space.hpp"

namespace qz::approval_server {

namespace {

constexpr std::string_view kBridgeServerName = "quillarbor_project_context";

bool any_root_matches(const std::vector<std::string>& roots, std::string_view directory) {
  for (const auto& root : roots) {
    if (same_directory(root, directory)) return true;
  }
  return false;
}

}  // namespace

std::string normalize_directory_text(std::string_view text) {
  // " /srv/app// " becomes "/srv/app", while "/" alone becomes empty.
  auto trimmed = trim_white_space(text);
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

bool same_directory(std::string_view a, std::string_view b) {
  const auto left = normalize_directory_text(a);
  const auto right = normalize_directory_text(b);
  // Empty texts match nothing, not even each other, so a missing root cannot pass as equal.
  if (left.empty() || right.empty()) return false;
  if (left == right) return true;
  // Equal texts have matched already without touching the disk; from here both directories must
  // exist, as a failed lookup counts as different.
  std::error_code error;
  const auto left_canonical = std::filesystem::canonical(left, error);
  if (error) return false;
  const auto right_canonical = std::filesystem::canonical(right, error);
  if (error) return false;
  return left_canonical == right_canonical;
}

std::optional<std::string_view> authorize_internal_tool(const InternalToolCall& call) {
  if (!is_project_context_tool(call.tool_name)) return "not-internal-tool";
  if (!call.project_context_enabled) return "project-context-disabled";
  // The literal "unknown" is treated as no session, like a blank id.
  const auto session = trim_white_space(call.session_id);
  if (session.empty() || session == "unknown") return "session-unresolved";
  if (call.session_roots == nullptr || call.session_roots->empty()) return "session-not-live";
  if (call.server_entry == nullptr) return "no-internal-server";
  if (call.server_entry->name != kBridgeServerName) return "foreign-server-name";
  if (call.capability == nullptr) return "capability-unresolved";
  const auto& capability = *call.capability;
  if (trim_white_space(capability.session_id) != session) return "cross-session-capability";
  if (is_blank(capability.project_key) || is_blank(capability.workspace_key)) return "scope-unresolved";
  if (!any_root_matches(*call.session_roots, capability.project_root)) return "cross-project-capability";
  // A capability without a workspace root is held to its project root instead.
  const std::string_view workspace =
      is_blank(capability.workspace_root) ? capability.project_root : capability.workspace_root;
  if (!any_root_matches(*call.session_roots, workspace)) return "cross-workspace-capability";
  return std::nullopt;
}

std::optional<std::string> capability_from_bridge_url(std::string_view url) {
  constexpr std::string_view kMarker = "/pc-mcp/";
  const auto at = url.rfind(kMarker);
  // The last marker counts, and "/pc-mcp/abc?x=1" yields "abc"; without a delimiter the rest is
  // taken whole.
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = url.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace qz::approval_server
