/*
 * Plain records for creating a shared board, each paired with a RecordTraits specialisation that
 * ties JSON keys to members. seal_initial_board fills the snapshot, create_task_share wraps it in
 * the request and encodes it, and check_direct_create_result compares the decoded reply with what
 * was asked. The key strings are the contract with the cloud: renaming a member leaves the wire
 * alone, renaming a key changes it.
 */
#pragma once
// The wires of a new shared board: the creation request with its first
// sealed, signed snapshot, and the cloud's strict reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace qz::remote {

// Filled by position in seal_initial_board, so the member order matters: several neighbours are
// strings, and swapping two of them would still compile while sending each value under the other's
// key.
struct DirectCreateSnapshotWire {
  std::string creator_device_id;
  std::uint64_t membership_generation = 1;
  std::string snapshot_ciphertext;
  std::string state_hash;
  std::string ciphertext_sha256;
  std::string signature;
  std::uint64_t high_water = 0;
  std::vector<std::string> asset_refs;
};

struct DirectCreateRequestWire {
  std::string shared_project_id;
  std::string owner_membership_id;
  std::string board_title;
  std::string task_sync_device_id;
  DirectCreateSnapshotWire snapshot;
};

struct DirectCreateResponseWire {
  std::string shared_project_id;
  std::string owner_membership_id;
  std::optional<std::string> board_title;
  std::string task_sync_device_id;
  std::string protocol_version;
  // Starts at 0, which check_direct_create_result refuses, since it accepts schema version 2
  // alone.
  std::uint8_t schema_version = 0;
  std::uint64_t high_water = 0;
  bool idempotent = false;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::DirectCreateSnapshotWire> {
  using R = remote::DirectCreateSnapshotWire;
  static constexpr std::string_view name = "DirectCreateSnapshotWire";
  static constexpr auto fields = std::make_tuple(
      field("creator_device_id", &R::creator_device_id), field("membership_generation", &R::membership_generation),
      field("snapshot_ciphertext", &R::snapshot_ciphertext), field("state_hash", &R::state_hash),
      field("ciphertext_sha256", &R::ciphertext_sha256), field("signature", &R::signature),
      field("high_water", &R::high_water), field("asset_refs", &R::asset_refs));
};

template <>
struct RecordTraits<remote::DirectCreateRequestWire> {
  using R = remote::DirectCreateRequestWire;
  static constexpr std::string_view name = "DirectCreateRequestWire";
  static constexpr auto fields = std::make_tuple(
      field("shared_project_id", &R::shared_project_id), field("owner_membership_id", &R::owner_membership_id),
      field("board_title", &R::board_title), field("task_sync_device_id", &R::task_sync_device_id),
      field("snapshot", &R::snapshot));
};

template <>
struct RecordTraits<remote::DirectCreateResponseWire> {
  using R = remote::DirectCreateResponseWire;
  static constexpr std::string_view name = "TaskSyncV2DirectCreateResponseWire";
  // A reply carrying a key outside this list is refused at decoding; the two records that are sent
  // carry no such flag.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("shared_project_id", &R::shared_project_id), field("owner_membership_id", &R::owner_membership_id),
      field("board_title", &R::board_title), field("task_sync_device_id", &R::task_sync_device_id),
      field("protocol_version", &R::protocol_version), field("schema_version", &R::schema_version),
      field("high_water", &R::high_water), field("idempotent", &R::idempotent));
};

}  // namespace qz::json
