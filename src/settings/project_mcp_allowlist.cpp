/*
 * Looks one project path up in loaded settings and returns a copy of its list; an entry with an
 * empty list still counts as found.
 */
#include "settings/project_mcp_allowlist.hpp"

#include "settings/settings_store.hpp"

namespace qz::settings {

std::optional<std::vector<std::string>> load_project_mcp_allowlist(const std::string& project_path) {
  auto settings = load_app_settings();
  if (!settings) return std::nullopt;
  const auto found = settings->mcp_allowlist_by_project.find(project_path);
  if (found == settings->mcp_allowlist_by_project.end()) return std::nullopt;
  return found->second;
}

}  // namespace qz::settings
