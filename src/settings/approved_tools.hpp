#pragma once
// mutate_approved_tools: one edit of the per-project list of tools the user
// approved once and for all, as a read-modify-write under both settings
// locks so that approvals granted from several places are never lost. The
// document is stored after every successful action, also when nothing
// changed.
//
// Limits: a project path of 1..32768 bytes (not blank), a tool name of
// 1..1024 bytes (not blank), at most 1024 tools per project. Failure texts
// are listed with the actions in the .cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qz::settings {

struct ProjectApprovedToolsMutation {
  std::string action;  // "grant", "removeTool", "replace", "clear"
  std::optional<std::string> tool_name;
  std::optional<std::vector<std::string>> tools;
};

inline constexpr std::size_t kMaxApprovedToolsPerProject = 1024;
inline constexpr std::size_t kMaxApprovedToolNameBytes = 1024;
inline constexpr std::size_t kMaxProjectApprovalPathBytes = 32768;

// Applies `mutation` to the project's entry of `approved` (no file access).
Result<void, std::string> apply_approved_tools_mutation(TextListMap& approved, const std::string& project_path,
                                                        const ProjectApprovedToolsMutation& mutation);

// The whole map after the change.
Result<TextListMap, std::string> mutate_approved_tools(const std::filesystem::path& settings_path,
                                                       const std::string& project_path,
                                                       const ProjectApprovedToolsMutation& mutation);

}  // namespace qz::settings

namespace qz::json {

template <>
struct RecordTraits<settings::ProjectApprovedToolsMutation> {
  using R = settings::ProjectApprovedToolsMutation;
  static constexpr std::string_view name = "ProjectApprovedToolsMutation";
  static constexpr auto fields = std::make_tuple(field("action", &R::action), field("toolName", &R::tool_name),
                                                 field("tools", &R::tools));
};

}  // namespace qz::json
