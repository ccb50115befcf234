/*
 * Holds the decision rules for permission requests as functions without state of their own. A tool
 * call's kind is looked up in a fixed table to give a tool name, the name and the session's mode
 * decide on automatic approval, and the yes or no is turned into one of the agent's own options
 * and then into the result object. When no option fits, the result is the cancelled outcome. The
 * caller has to check whether a name came from the table, since a title can spell the same name.
 */
#include "agents/acp/acp_permission_rules.hpp"

#include <algorithm>
#include <array>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/approval/tool_names.hpp"
#include "core/white_space.hpp"

namespace qz::agents::acp {

namespace acp_permission_rules_detail {

struct KindName {
  std::string_view kind;
  std::string_view tool;
};

// Delete, move and execute share one name, so they also share the command checks that the bridge
// makes for Bash.
constexpr std::array<KindName, 7> kKindNames = {{{"read", "Read"},
                                                 {"edit", "Edit"},
                                                 {"delete", "Bash"},
                                                 {"move", "Bash"},
                                                 {"execute", "Bash"},
                                                 {"search", "Grep"},
                                                 {"fetch", "WebFetch"}}};

// The pointer leads into the constant table, so it stays valid; null stands for a missing kind as
// well as an unknown one.
const KindName* find_kind(const std::optional<std::string>& kind) {
  if (!kind) return nullptr;
  auto found = std::ranges::find(kKindNames, *kind, &KindName::kind);
  return found != kKindNames.end() ? &*found : nullptr;
}

const std::string* text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// Empty text is refused, so a URL without a port number does not pass.
bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// http://127.0.0.1:<digits>/pc-mcp/<rest without "/">
bool is_loopback_bridge_url(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  constexpr std::string_view kBridgePath = "/pc-mcp/";
  if (!url.starts_with(kPrefix)) return false;
  url.remove_prefix(kPrefix.size());
  const auto path = url.find(kBridgePath);
  if (path == std::string_view::npos || !is_digits(url.substr(0, path))) return false;
  const auto rest = url.substr(path + kBridgePath.size());
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// The session's own project-context tools, as an ACP title names them.
bool is_project_context_title(std::string_view title) {
  constexpr std::array<std::string_view, 4> kTitles = {
      "quillarbor_project_context_query", "quillarbor_project_context_report",
      "mcp__quillarbor_project_context__query", "mcp__quillarbor_project_context__report"};
  // The comparison is exact and case-sensitive once the white space around the title is trimmed.
  return std::ranges::find(kTitles, trim_white_space(title)) != kTitles.end();
}

}  // namespace acp_permission_rules_detail

std::string acp_tool_name(const std::optional<std::string>& kind, std::string_view title) {
  if (const auto* row = acp_permission_rules_detail::find_kind(kind)) return std::string(row->tool);
  return title.empty() ? std::string("Tool") : std::string(title);
}

bool is_kind_derived_tool_name(const std::optional<std::string>& kind) {
  return acp_permission_rules_detail::find_kind(kind) != nullptr;
}

bool is_acp_read_only_tool(std::string_view tool) { return approval_server::is_read_only_tool(tool); }

bool mode_auto_approves(const std::optional<PermissionMode>& mode, std::string_view tool) {
  // Checked before the mode, so a read-only tool is approved even when the session has no recorded
  // mode.
  if (is_acp_read_only_tool(tool)) return true;
  if (!mode) return false;
  switch (*mode) {
    case PermissionMode::kAutoAccept:
    case PermissionMode::kDontAsk:
    case PermissionMode::kBypassPermissions:
      return true;
    case PermissionMode::kPlan:
      return approval_server::is_plan_mode_allowed_tool(tool);
    case PermissionMode::kNormal:
    case PermissionMode::kAuto:
      return false;
  }
  // Reached only if the value matches no enumerator; the tool is then not approved.
  return false;
}

std::string mode_log_form(const std::optional<PermissionMode>& mode) {
  return mode ? "Some(" + std::string(debug_name(*mode)) + ")" : std::string("None");
}

std::optional<std::string> select_permission_option(const json::Array& options, bool allow) {
  using acp_permission_rules_detail::text_member;
  const std::string_view exact = allow ? "allow_once" : "reject_once";
  const std::string_view prefix = allow ? "allow" : "reject";
  const json::Value* chosen = nullptr;
  // The whole list is searched for the exact kind first, so an allow_once at the end wins over a
  // looser match at the start.
  for (const auto& option : options) {
    const std::string* kind = text_member(option, "kind");
    if (kind != nullptr && *kind == exact) {
      chosen = &option;
      break;
    }
  }
  // With allow_always and allow_session on offer, allowing picks allow_session; with allow_always
  // alone nothing is chosen and the caller answers cancelled.
  if (chosen == nullptr) {
    for (const auto& option : options) {
      const std::string* kind = text_member(option, "kind");
      if (kind != nullptr && kind->starts_with(prefix) && !kind->ends_with("_always")) {
        chosen = &option;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;
  const std::string* id = text_member(*chosen, "optionId");
  return id != nullptr ? std::optional<std::string>(*id) : std::nullopt;
}

json::Value permission_outcome(const std::optional<std::string>& option_id) {
  json::Object outcome;
  if (option_id) {
    outcome = json::Object{{"outcome", "selected"}, {"optionId", *option_id}};
  } else {
    outcome = json::Object{{"outcome", "cancelled"}};
  }
  // The inner object is wrapped under a second key of the same name, as the reply format nests
  // them.
  return json::Object{{"outcome", std::move(outcome)}};
}

json::Value acp_tool_input(const json::Value& tool_call) {
  json::Object input;
  for (std::string_view key : {"title", "kind", "rawInput", "locations"}) {
    const json::Value* member = tool_call.find(key);
    // An absent member is written as null, so the input has the same four keys for every call.
    input.insert_or_assign(std::string(key), member != nullptr ? *member : json::Value());
  }
  return input;
}

bool is_internal_project_context_call(const json::Value& tool_call,
                                      const std::optional<std::pair<std::string, std::string>>& entry, bool enabled) {
  using namespace acp_permission_rules_detail;
  // The server entry is the session's own record, not something the tool call claims; the title
  // the agent sent is looked at last.
  if (!entry || entry->first != kProjectContextServerName) return false;
  if (!is_loopback_bridge_url(entry->second) || !enabled) return false;
  const std::string* title = text_member(tool_call, "title");
  return title != nullptr && is_project_context_title(*title);
}

}  // namespace qz::agents::acp
