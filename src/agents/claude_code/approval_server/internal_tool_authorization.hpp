#pragma once
// Whether a call of one of the application's own project-context tools may
// be approved without asking: only when it provably belongs to the session,
// project and workspace its bridge capability was issued for. The answer is
// nothing (authorised) or one reason code; a reason code only withholds the
// automatic approval, it never denies by itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::approval_server {

// How the project-context bridge names itself to agents.
struct ProjectContextServerEntry {
  std::string name;  // "quillarbor_project_context"
  std::string url;   // http://127.0.0.1:<port>/pc-mcp/<capability>
};

// What the bridge issued a capability for.
struct BridgeCapability {
  std::string session_id;
  std::string project_key;
  std::string workspace_key;
  std::string project_root;
  std::string workspace_root;  // may be empty
};

struct InternalToolCall {
  std::string_view tool_name;
  bool project_context_enabled = false;
  std::string_view session_id;
  const std::vector<std::string>* session_roots = nullptr;
  const ProjectContextServerEntry* server_entry = nullptr;
  const BridgeCapability* capability = nullptr;
};

[[nodiscard]] std::optional<std::string_view> authorize_internal_tool(const InternalToolCall& call);

// Trimmed, trailing "/" and "\" removed. (On Linux letter case and "\" name
// other places, so neither is folded.)
[[nodiscard]] std::string normalize_directory_text(std::string_view text);
// Equal normalised texts, else equal canonical paths (links followed).
[[nodiscard]] bool same_directory(std::string_view a, std::string_view b);

// The capability token of a bridge URL: the text after the last "/pc-mcp/"
// up to "/", "?" or "#"; none when absent or empty.
[[nodiscard]] std::optional<std::string> capability_from_bridge_url(std::string_view url);

}  // namespace qz::approval_server
