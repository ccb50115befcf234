#pragma once
// Shared task-board answers. The two member records arrive from the cloud
// with snake-case keys (that is what their decoders read; like the cloud's
// other closed replies, a key they do not declare fails the read) and are
// passed on to the interface with camelCase keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::remote {

struct TaskShareMemberStateWire {
  std::string membership_id;
  std::string member_account_id;
  std::string state;
};

// The cloud's reply to removing a member with key rotation.
struct TaskShareMemberRemovalWire {
  bool ok = false;
  std::optional<std::string> receipt_id;
  std::string removed_membership_id;
  std::uint64_t high_water = 0;  // the board's operation log position after the removal
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;  // after the rotation
  std::string key_state;
  std::vector<TaskShareMemberStateWire> member_states;
};

// sync_quillarbor_cloud_task_share_inbox's answer.
struct TaskShareInboxSyncResult {
  std::string shared_project_id;
  std::uint64_t downloaded_high_water = 0;
  std::uint64_t downloaded_operations = 0;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskShareMemberStateWire> {
  using R = remote::TaskShareMemberStateWire;
  static constexpr std::string_view name = "TaskShareMemberStateWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("membership_id", &R::membership_id),
                                                 field("member_account_id", &R::member_account_id),
                                                 field("state", &R::state));
};

template <>
struct RecordTraits<remote::TaskShareMemberRemovalWire> {
  using R = remote::TaskShareMemberRemovalWire;
  static constexpr std::string_view name = "TaskShareMemberRemovalWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("ok", &R::ok), field("receipt_id", &R::receipt_id),
      field("removed_membership_id", &R::removed_membership_id), field("high_water", &R::high_water),
      field("membership_generation", &R::membership_generation), field("key_epoch", &R::key_epoch),
      field("key_state", &R::key_state), field("member_states", &R::member_states));
};

// Decoded from the cloud's snake-case form; written to the interface in camelCase.
template <>
struct Codec<remote::TaskShareMemberStateWire> : RecordCodec<remote::TaskShareMemberStateWire> {
  static void write(Writer& w, const remote::TaskShareMemberStateWire& v);
  static Value to_value(const remote::TaskShareMemberStateWire& v);
};

template <>
struct Codec<remote::TaskShareMemberRemovalWire> : RecordCodec<remote::TaskShareMemberRemovalWire> {
  static void write(Writer& w, const remote::TaskShareMemberRemovalWire& v);
  static Value to_value(const remote::TaskShareMemberRemovalWire& v);
};

template <>
struct RecordTraits<remote::TaskShareInboxSyncResult> {
  using R = remote::TaskShareInboxSyncResult;
  static constexpr std::string_view name = "TaskShareInboxSyncResult";
  static constexpr auto fields = std::make_tuple(field("sharedProjectId", &R::shared_project_id),
                                                 field("downloadedHighWater", &R::downloaded_high_water),
                                                 field("downloadedOperations", &R::downloaded_operations));
};

}  // namespace qz::json
