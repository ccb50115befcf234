#pragma once
// TaskSyncV2Projection: the plaintext of one task of a shared board, its
// visible content with the engine's bookkeeping (generation, a version per
// versioned field, the deletion mark). Closed: exactly the twenty keys, read
// from an object (any order; completedAt and completionPercent may be absent
// or null) or a twenty-element array, and written as an object in declared
// order with both optional keys present (null when empty). fieldVersions is
// kept and written in ascending byte order of its keys; a key repeated in
// text keeps its later value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "remote/task_share/records/asset_records.hpp"

namespace qz::remote {

struct TaskSyncV2Projection {
  std::string id;
  std::uint64_t generation = 0;
  std::string title;
  std::string details;
  std::string spec;
  std::string status;
  std::string position;
  std::optional<std::uint64_t> completed_at;
  std::string completion_note;
  std::optional<std::uint64_t> completion_percent;
  std::string merged_into;
  std::string parent_task_id;
  bool needs_action = false;
  std::string owner_membership_id;
  std::vector<TaskSyncV2AssetDescriptor> shared_assets;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t status_changed_at = 0;
  std::map<std::string, std::uint64_t> field_versions;
  bool tombstone = false;
  friend bool operator==(const TaskSyncV2Projection&, const TaskSyncV2Projection&) = default;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskSyncV2Projection> {
  using R = remote::TaskSyncV2Projection;
  static constexpr std::string_view name = "TaskSyncV2Projection";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("generation", &R::generation), field("title", &R::title),
                      field("details", &R::details), field("spec", &R::spec), field("status", &R::status),
                      field("position", &R::position), field("completedAt", &R::completed_at),
                      field("completionNote", &R::completion_note), field("completionPercent", &R::completion_percent),
                      field("mergedInto", &R::merged_into), field("parentTaskId", &R::parent_task_id),
                      field("needsAction", &R::needs_action), field("ownerMembershipId", &R::owner_membership_id),
                      field("sharedAssets", &R::shared_assets), field("createdAt", &R::created_at),
                      field("updatedAt", &R::updated_at), field("statusChangedAt", &R::status_changed_at),
                      field("fieldVersions", &R::field_versions), field("tombstone", &R::tombstone));
};

}  // namespace qz::json
