/*
 * Declares the JSON bodies of the task-sync calls as plain structs, each paired with a
 * RecordTraits specialisation that maps JSON keys to members. The structs check nothing about
 * their values: ranges, encodings, hashes and signatures are left to the code that receives them,
 * such as verify_queued_operation. A new member needs both its declaration and an entry in the
 * matching traits. Counters are unsigned in the replies and signed in the request bodies, so a
 * value that goes from a reply into a local row has to be range-checked before its cast.
 */
#pragma once
// The cloud's replies an editor reads to join and follow a board: the key
// envelope sealed for this device, the bootstrap (latest stored snapshot and
// the operations after it), a page of the operation log, and the cursor
// acknowledgement with its body. Replies are closed: an undeclared key fails
// the read; every key is required (only the envelope may be absent or null).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::remote {

struct StoredTaskSyncKeyEnvelopeWire {
  std::string envelope_ciphertext;
  std::string ciphertext_hash;
  std::string signature;
  std::string sender_device_id;
  std::string created_at;
  // The envelope names an epoch of its own beside the one in the reply that carries it.
  std::uint64_t key_epoch = 0;
};

// The outer epoch is there even when no envelope is, so a reply without an envelope still tells
// which epoch it speaks of.
struct TaskSyncKeyEnvelopeResponseWire {
  std::uint64_t key_epoch = 0;
  std::optional<StoredTaskSyncKeyEnvelopeWire> envelope;
};

// One entry of the operation log, as a pull page and a bootstrap both carry it. Apart from
// server_sequence and received_at, its values go into the signed header, into the inbox row, or
// both.
struct StoredTaskSyncV2OperationWire {
  // Assigned in the log's order. verify_queued_operation accepts nothing below 1, so the default 0
  // cannot pass for a real position.
  std::uint64_t server_sequence = 0;
  std::string operation_id;
  std::string actor_device_id;
  // Belongs to the header the actor signed, unlike server_sequence, which is no part of it.
  std::uint64_t actor_sequence = 0;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  // Eight bits wide like the header's field; verify_queued_operation accepts only 2.
  std::uint8_t schema_version = 0;
  std::string operation_class;
  std::string ciphertext;
  // Has to equal the hash recomputed from `ciphertext`; the signature is checked against this
  // value.
  std::string ciphertext_hash;
  std::string signature;
  // Part of the signed header, so a changed list no longer fits the signature.
  std::vector<std::string> asset_refs;
  // Checked for not being blank, then dropped.
  std::string received_at;
};

// Carries two hashes, one named for the ciphertext and one for the state, so neither can stand in
// for the other.
struct StoredTaskSyncV2SnapshotWire {
  // The snapshot's own mark, separate from the one of the bootstrap around it.
  std::uint64_t high_water = 0;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  std::uint8_t schema_version = 0;
  std::string snapshot_ciphertext;
  std::string ciphertext_hash;
  std::string state_hash;
  std::string signature;
  std::string creator_device_id;
  std::vector<std::string> asset_refs;
};

// The operations have the same type as those of a pull page, so verify_queued_operation can take
// them one by one.
struct TaskSyncV2BootstrapWire {
  StoredTaskSyncV2SnapshotWire snapshot;
  std::vector<StoredTaskSyncV2OperationWire> operations;
  std::uint64_t high_water = 0;
};

struct TaskSyncV2OperationsWire {
  std::vector<StoredTaskSyncV2OperationWire> operations;
  // The inbox pull requires this to equal the last operation's server_sequence, or the requested
  // `after` when the list is empty. A page ending in 43 must say 43.
  std::uint64_t high_water = 0;
};

// One queued operation as the append sends it.
struct TaskSyncV2AppendOperationWire {
  // The append has shorter names than the stored operation for several of the same values: op_id
  // for operation_id, actor_seq for actor_sequence, op_class for operation_class,
  // ciphertext_sha256 for ciphertext_hash. Copying between the two types has to go member by
  // member.
  std::string op_id;
  std::string actor_device_id;
  std::int64_t actor_seq = 0;
  std::int64_t generation = 0;
  std::int64_t key_epoch = 0;
  // Defaults to the one schema version that verify_queued_operation accepts when the operation is
  // read back.
  std::int64_t schema = 2;
  std::string op_class;
  std::string ciphertext;
  std::string ciphertext_sha256;
  std::string signature;
  std::vector<std::string> asset_refs;
};

struct TaskSyncV2AppendRequest {
  // Stands beside the actor_device_id that each operation carries itself.
  std::string device_id;
  std::vector<TaskSyncV2AppendOperationWire> operations;
};

// Pairs an operation's id with its place in the log, so a sender can match by op_id without
// relying on the order of the list.
struct TaskSyncOperationAcceptedWire {
  std::string op_id;
  std::uint64_t server_sequence = 0;
};

struct TaskSyncOperationsAppendedWire {
  std::vector<TaskSyncOperationAcceptedWire> accepted;
  std::uint64_t high_water = 0;
};

// Sends two marks side by side; both are signed, while the marks in the replies are unsigned.
struct TaskSyncCursorAckRequestWire {
  std::int64_t acknowledged_high_water = 0;
  std::int64_t applied_high_water = 0;
};

struct TaskSyncCursorAcknowledgedWire {
  // False until a reply sets it, so a default-built value does not read as an acknowledgement.
  bool ok = false;
};

}  // namespace qz::remote

namespace qz::json {

// The quoted keys are the contract with the cloud, not the member names: renaming a member changes
// nothing on the wire, while editing a string does.
template <>
struct RecordTraits<remote::StoredTaskSyncKeyEnvelopeWire> {
  using R = remote::StoredTaskSyncKeyEnvelopeWire;
  static constexpr std::string_view name = "StoredTaskSyncKeyEnvelopeWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("envelope_ciphertext", &R::envelope_ciphertext), field("ciphertext_hash", &R::ciphertext_hash),
      field("signature", &R::signature), field("sender_device_id", &R::sender_device_id),
      field("created_at", &R::created_at), field("key_epoch", &R::key_epoch));
};

template <>
struct RecordTraits<remote::TaskSyncKeyEnvelopeResponseWire> {
  using R = remote::TaskSyncKeyEnvelopeResponseWire;
  static constexpr std::string_view name = "TaskSyncKeyEnvelopeResponseWire";
  static constexpr bool deny_unknown_fields = true;
  // `envelope` is the one optional member among these records, which is what allows its key to be
  // absent or null.
  static constexpr auto fields = std::make_tuple(field("key_epoch", &R::key_epoch), field("envelope", &R::envelope));
};

// Applies to each operation nested in a page or bootstrap as well, so one undeclared key in one
// operation fails the whole reply.
template <>
struct RecordTraits<remote::StoredTaskSyncV2OperationWire> {
  using R = remote::StoredTaskSyncV2OperationWire;
  static constexpr std::string_view name = "StoredTaskSyncV2OperationWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("server_sequence", &R::server_sequence), field("operation_id", &R::operation_id),
      field("actor_device_id", &R::actor_device_id), field("actor_sequence", &R::actor_sequence),
      field("membership_generation", &R::membership_generation), field("key_epoch", &R::key_epoch),
      field("schema_version", &R::schema_version), field("operation_class", &R::operation_class),
      field("ciphertext", &R::ciphertext), field("ciphertext_hash", &R::ciphertext_hash),
      field("signature", &R::signature), field("asset_refs", &R::asset_refs), field("received_at", &R::received_at));
};

template <>
struct RecordTraits<remote::StoredTaskSyncV2SnapshotWire> {
  using R = remote::StoredTaskSyncV2SnapshotWire;
  static constexpr std::string_view name = "StoredTaskSyncV2SnapshotWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("high_water", &R::high_water), field("membership_generation", &R::membership_generation),
      field("key_epoch", &R::key_epoch), field("schema_version", &R::schema_version),
      field("snapshot_ciphertext", &R::snapshot_ciphertext), field("ciphertext_hash", &R::ciphertext_hash),
      field("state_hash", &R::state_hash), field("signature", &R::signature),
      field("creator_device_id", &R::creator_device_id), field("asset_refs", &R::asset_refs));
};

template <>
struct RecordTraits<remote::TaskSyncV2BootstrapWire> {
  using R = remote::TaskSyncV2BootstrapWire;
  static constexpr std::string_view name = "TaskSyncV2BootstrapWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("snapshot", &R::snapshot), field("operations", &R::operations),
                                                 field("high_water", &R::high_water));
};

template <>
struct RecordTraits<remote::TaskSyncV2OperationsWire> {
  using R = remote::TaskSyncV2OperationsWire;
  static constexpr std::string_view name = "TaskSyncV2OperationsWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("operations", &R::operations), field("high_water", &R::high_water));
};

// Describes an outgoing body and so declares no deny_unknown_fields, as do the append request and
// the cursor acknowledgement request; the replies all set it.
template <>
struct RecordTraits<remote::TaskSyncV2AppendOperationWire> {
  using R = remote::TaskSyncV2AppendOperationWire;
  static constexpr std::string_view name = "TaskSyncV2AppendOperationWire";
  static constexpr auto fields =
      std::make_tuple(field("op_id", &R::op_id), field("actor_device_id", &R::actor_device_id),
                      field("actor_seq", &R::actor_seq), field("generation", &R::generation),
                      field("key_epoch", &R::key_epoch), field("schema", &R::schema), field("op_class", &R::op_class),
                      field("ciphertext", &R::ciphertext), field("ciphertext_sha256", &R::ciphertext_sha256),
                      field("signature", &R::signature), field("asset_refs", &R::asset_refs));
};

template <>
struct RecordTraits<remote::TaskSyncV2AppendRequest> {
  using R = remote::TaskSyncV2AppendRequest;
  static constexpr std::string_view name = "TaskSyncV2AppendRequest";
  static constexpr auto fields =
      std::make_tuple(field("device_id", &R::device_id), field("operations", &R::operations));
};

template <>
struct RecordTraits<remote::TaskSyncOperationAcceptedWire> {
  using R = remote::TaskSyncOperationAcceptedWire;
  static constexpr std::string_view name = "TaskSyncOperationAcceptedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("op_id", &R::op_id), field("server_sequence", &R::server_sequence));
};

template <>
struct RecordTraits<remote::TaskSyncOperationsAppendedWire> {
  using R = remote::TaskSyncOperationsAppendedWire;
  static constexpr std::string_view name = "TaskSyncOperationsAppendedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("accepted", &R::accepted), field("high_water", &R::high_water));
};

// Both marks are listed, so a body built from defaults still names them with the value 0.
template <>
struct RecordTraits<remote::TaskSyncCursorAckRequestWire> {
  using R = remote::TaskSyncCursorAckRequestWire;
  static constexpr std::string_view name = "TaskSyncCursorAckRequestWire";
  static constexpr auto fields = std::make_tuple(field("acknowledged_high_water", &R::acknowledged_high_water),
                                                 field("applied_high_water", &R::applied_high_water));
};

template <>
struct RecordTraits<remote::TaskSyncCursorAcknowledgedWire> {
  using R = remote::TaskSyncCursorAcknowledgedWire;
  static constexpr std::string_view name = "TaskSyncCursorAcknowledgedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok));
};

}  // namespace qz::json
