#include "agents/process/workspace_users.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "agents/process/ownership_receipt_check.hpp"
#include "platform/process/directory_users.hpp"

namespace qz::agents {

namespace workspace_users_detail {

using process::DirectoryUser;
using process::DirectoryUserLineage;

// Every user, whatever its lineage.
OwnershipResult<std::vector<DirectoryUser>> users_of(std::string_view workspace) {
  const std::filesystem::path folder{std::string(workspace)};
  auto users = process::find_directory_users(folder);
  if (!users.has_value()) return fail(ProcessOwnershipError::io_failure("list workspace users", folder, users.error()));
  return std::move(*users);
}

// The users of the given lineages that can have come from this instance's
// trees: orphans we adopted and the marked trees below us. A tree of an
// earlier run of the session is not below us, but its record is proven
// ended before this is asked (the record check comes first, and a retired
// record's tree was proven gone), and a tree gains members only through its
// members: none of it is left to use the workspace. So the processes below
// this one answer, whatever else runs on the machine; the whole table only
// when they cannot (this process does not adopt orphans).
OwnershipResult<std::vector<DirectoryUser>> users_from_our_trees(std::string_view workspace,
                                                                 std::initializer_list<DirectoryUserLineage> lineages,
                                                                 const process::MarkFilter& marks) {
  const std::filesystem::path folder{std::string(workspace)};
  if (auto below = process::find_directory_users_below(folder, lineages, marks)) return std::move(*below);
  auto users = process::find_directory_users_of(folder, lineages, marks);
  if (!users.has_value()) return fail(ProcessOwnershipError::io_failure("list workspace users", folder, users.error()));
  return std::move(*users);
}

ProcessOwnershipError in_use(std::string_view workspace, const DirectoryUser& user) {
  return ProcessOwnershipError::workspace_in_use(std::string(workspace), static_cast<std::uint32_t>(user.pid),
                                                 user.use);
}

// Whether the mark names a published record of a session other than
// `session_id` (or of none): that tree is proven by its own owner.
// With `agent_only`, also a tree of the session's own that its close stops
// after the agent.
bool marks_another_tree(const ProcessOwnershipContext& store, std::string_view session_id, const std::string& mark,
                        bool agent_only) {
  auto path = ownership_record_path(store, mark);
  if (!path.has_value()) return false;
  const auto inspected = inspect_process_ownership_record(*path);
  if (inspected.state == InspectedOwnershipRecord::State::kInvalid) return false;
  if (agent_only && stopped_after_the_agent(inspected.record.kind)) return true;
  return inspected.record.session_id != std::optional<std::string>(std::string(session_id));
}

OwnershipResult<void> prove_left_workspace(const ProcessOwnershipContext& store, std::string_view session_id,
                                           std::string_view workspace, bool agent_only) {
  // Runs of ours, processes not below this one and trees their own owners
  // prove are not the session's: only the others' links are read. Each mark
  // is looked up once, however many processes carry it.
  std::unordered_map<std::string, bool> judged;
  auto ours_to_judge = [&](std::string_view mark) {
    auto [known, added] = judged.try_emplace(std::string(mark), false);
    if (added) known->second = !marks_another_tree(store, session_id, known->first, agent_only);
    return known->second;
  };
  QZ_TRY(auto users,
         users_from_our_trees(workspace, {DirectoryUserLineage::kAdoptedOrphan, DirectoryUserLineage::kMarkedTree},
                              ours_to_judge));
  for (const auto& user : users) {
    switch (user.lineage) {
      case DirectoryUserLineage::kAdoptedOrphan:
        return fail(in_use(workspace, user));
      case DirectoryUserLineage::kMarkedTree:
        if (ours_to_judge(user.mark)) return fail(in_use(workspace, user));
        break;
      case DirectoryUserLineage::kOwnRun:
      case DirectoryUserLineage::kForeign:
        break;
    }
  }
  return {};
}

}  // namespace workspace_users_detail

OwnershipResult<void> prove_workspace_unused_by_writers(std::string_view workspace) {
  namespace detail = workspace_users_detail;
  QZ_TRY(auto users, detail::users_of(workspace));
  for (const auto& user : users) {
    if (user.lineage != detail::DirectoryUserLineage::kOwnRun) return fail(detail::in_use(workspace, user));
  }
  return {};
}

OwnershipResult<void> prove_session_left_workspace(const ProcessOwnershipContext& store, std::string_view session_id,
                                                   std::string_view workspace) {
  return workspace_users_detail::prove_left_workspace(store, session_id, workspace, false);
}

OwnershipResult<void> prove_session_agent_left_workspace(const ProcessOwnershipContext& store,
                                                         std::string_view session_id, std::string_view workspace) {
  return workspace_users_detail::prove_left_workspace(store, session_id, workspace, true);
}

}  // namespace qz::agents
