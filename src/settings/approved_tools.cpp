/*
 * Edits one project's list of approved tools and stores the result in the settings file. The
 * public entry checks the path, then reads, changes and stores the settings inside one locked
 * section, while the edit itself works on a plain map and can be used without a file. An edit that
 * fails leaves the map as it was, and nothing is stored.
 */
#include "settings/approved_tools.hpp"

#include <algorithm>

#include "core/white_space.hpp"
#include "settings/settings_store.hpp"

namespace qz::settings {
namespace {

// The limit counts bytes, not characters, and is inclusive: a name of 1024 bytes passes and one of
// 1025 fails.
Result<void, std::string> validate_approved_tool_name(const std::string& name) {
  if (is_blank(name)) return fail(std::string("Approved tool name must not be empty"));
  if (name.size() > kMaxApprovedToolNameBytes) return fail(std::string("Approved tool name is too long"));
  return {};
}

Result<void, std::string> grant_tool(TextListMap& approved, const std::string& project,
                                     const std::optional<std::string>& name) {
  if (!name) return fail(std::string("Grant requires a tool name"));
  QZ_TRY_VOID(validate_approved_tool_name(*name));
  // Validation comes first because operator[] creates the project's entry, and a refused name must
  // not leave an empty one behind.
  std::vector<std::string>& tools = approved[project];
  // Tested before the limit, so granting a tool already on a full list of 1024 still succeeds.
  if (std::find(tools.begin(), tools.end(), *name) != tools.end()) return {};
  if (tools.size() >= kMaxApprovedToolsPerProject) return fail(std::string("Too many approved tools for one project"));
  tools.push_back(*name);
  return {};
}

Result<void, std::string> remove_tool(TextListMap& approved, const std::string& project,
                                      const std::optional<std::string>& name) {
  if (!name) return fail(std::string("Remove-tool requires a tool name"));
  QZ_TRY_VOID(validate_approved_tool_name(*name));
  auto entry = approved.find(project);
  // Removing from an unknown project succeeds without a change, as does removing a tool that is
  // not on the list.
  if (entry == approved.end()) return {};
  std::erase(entry->second, *name);
  if (entry->second.empty()) approved.erase(entry);
  return {};
}

Result<void, std::string> replace_tools(TextListMap& approved, const std::string& project,
                                        const std::optional<std::vector<std::string>>& tools) {
  if (!tools) return fail(std::string("Replace requires a tool list"));
  // Counts the list as sent, before repeats are dropped, so 1025 entries are refused even if many
  // are equal.
  if (tools->size() > kMaxApprovedToolsPerProject) return fail(std::string("Too many approved tools for one project"));
  // Names are gathered here first, so an invalid one late in the list leaves the old approvals
  // intact. Repeats keep their first place: a, b, a becomes a, b.
  std::vector<std::string> list;
  for (const std::string& name : *tools) {
    QZ_TRY_VOID(validate_approved_tool_name(name));
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
  if (list.empty()) {
    approved.erase(project);
  } else {
    approved.insert_or_assign(project, std::move(list));
  }
  return {};
}

}  // namespace

Result<void, std::string> apply_approved_tools_mutation(TextListMap& approved, const std::string& project_path,
                                                        const ProjectApprovedToolsMutation& mutation) {
  if (mutation.action == "grant") return grant_tool(approved, project_path, mutation.tool_name);
  if (mutation.action == "removeTool") return remove_tool(approved, project_path, mutation.tool_name);
  if (mutation.action == "replace") return replace_tools(approved, project_path, mutation.tools);
  if (mutation.action == "clear") {
    approved.erase(project_path);
    return {};
  }
  return fail(std::string("Unknown project approval mutation"));
}

Result<TextListMap, std::string> mutate_approved_tools(const std::filesystem::path& settings_path,
                                                       const std::string& project_path,
                                                       const ProjectApprovedToolsMutation& mutation) {
  if (is_blank(project_path)) return fail(std::string("Project approval path must not be empty"));
  if (project_path.size() > kMaxProjectApprovalPathBytes) {
    return fail(std::string("Project approval path is too long"));
  }
  TextListMap reply;
  QZ_TRY_VOID(with_settings_locks(settings_path, [&]() -> Result<void, std::string> {
    // Read inside the locks, so the edit builds on the latest stored approvals and not on an older
    // copy.
    QZ_TRY(AppSettings settings, read_and_migrate_settings(settings_path));
    QZ_TRY_VOID(apply_approved_tools_mutation(settings.approved_tools_by_project, project_path, mutation));
    // Copied before the settings are moved into the store call.
    reply = settings.approved_tools_by_project;
    return store_app_settings(settings_path, std::move(settings));
  }));
  return reply;
}

}  // namespace qz::settings
