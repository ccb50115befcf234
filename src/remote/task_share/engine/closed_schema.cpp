/*
 * Checks board plaintexts against the closed schema and turns them into board state, canonical
 * text, digests and lists of asset ids. The checks are nested: the snapshot check runs the task
 * check on each task, and that one starts with the projection's value rules. Both building a state
 * and writing canonical bytes go through the snapshot check first, and the digest is taken over
 * those bytes. The way back from state to snapshot checks nothing, so a bad counter or task shows
 * up only when that snapshot is next checked.
 */
#include "remote/task_share/engine/closed_schema.hpp"

#include <algorithm>

#include "core/json/codec.hpp"
#include "remote-core/canonical_json.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/engine/engine_internal.hpp"

namespace qz::remote {
namespace {

using engine_internal::require_rule;

bool is_uuid_or_empty(std::string_view text) { return text.empty() || is_canonical_uuid(text); }

// The decoded bytes are dropped; only whether the decoding succeeds counts.
bool is_asset_id(std::string_view text) { return decode_key_32(text, "asset id").has_value(); }

bool is_task_status(std::string_view status) {
  return status == "todo" || status == "in_progress" || status == "review" || status == "done" || status == "backlog";
}

// Compares neighbours only, and an equal pair fails, so a pass also proves that no key repeats: a,
// b, c passes, a, a does not. Ranges of zero or one entry pass.
template <class Range, class Key>
bool strictly_ascending(const Range& range, Key key) {
  for (std::size_t i = 1; i < range.size(); ++i) {
    if (!(key(range[i - 1]) < key(range[i]))) return false;
  }
  return true;
}

Result<void, std::string> check_projection(const TaskSyncV2Projection& t) {
  QZ_TRY_VOID(require_rule(is_canonical_uuid(t.id)));
  QZ_TRY_VOID(require_rule(t.generation >= 1 && t.generation <= kLargestTaskSyncInteger));
  QZ_TRY_VOID(require_rule(t.created_at <= kLargestTaskSyncInteger && t.updated_at <= kLargestTaskSyncInteger &&
                           t.status_changed_at <= kLargestTaskSyncInteger));
  QZ_TRY_VOID(require_rule(t.shared_assets.size() <= 256));
  // Text limits count bytes, not characters: a title made of two-byte letters may hold 4096 of
  // them.
  QZ_TRY_VOID(require_rule(t.title.size() <= 8192 && t.details.size() <= 131072 && t.spec.size() <= 131072));
  QZ_TRY_VOID(require_rule(!t.position.empty() && t.position.size() <= 128));
  QZ_TRY_VOID(require_rule(t.completion_note.size() <= 32768 && t.merged_into.size() <= 8192));
  QZ_TRY_VOID(require_rule(is_task_status(t.status)));
  QZ_TRY_VOID(require_rule(is_uuid_or_empty(t.parent_task_id) && is_uuid_or_empty(t.owner_membership_id)));
  // An absent value passes; a present percentage may go up to and including 100.
  QZ_TRY_VOID(require_rule((!t.completed_at || *t.completed_at <= kLargestTaskSyncInteger) &&
                           (!t.completion_percent || *t.completion_percent <= 100)));
  // Requiring one order gives the same set of assets the same canonical bytes, which the state
  // digest depends on.
  QZ_TRY_VOID(
      require_rule(strictly_ascending(t.shared_assets, [](const auto& d) -> std::string_view { return d.asset_id; })));
  for (const TaskSyncV2AssetDescriptor& descriptor : t.shared_assets) {
    QZ_TRY_VOID(require_rule(is_asset_id(descriptor.asset_id) && descriptor.key_epoch >= 1 &&
                             descriptor.key_epoch <= kLargestTaskSyncInteger));
  }
  for (const auto& [name, version] : t.field_versions) {
    QZ_TRY_VOID(require_rule(is_versioned_task_field(name) && version <= kLargestTaskSyncInteger));
  }
  return {};
}

// A missing entry and a stored 0 read the same, so both mean a field without a write.
std::uint64_t version_of(const TaskSyncV2Projection& task, const std::string& name) {
  const auto found = task.field_versions.find(name);
  return found == task.field_versions.end() ? 0 : found->second;
}

}  // namespace

bool is_versioned_task_field(std::string_view name) {
  // The binary search relies on the table's byte order; a name inserted out of place could be
  // missed or hide others.
  return std::binary_search(kVersionedTaskFields.begin(), kVersionedTaskFields.end(), name);
}

Result<std::string, std::string> encode_canonical_json(const json::Value& value) {
  auto text = remote_core::canonical_json_text(value, remote_core::NumberPolicy::kSafeUnsigned);
  if (!text.has_value()) return fail(closed_schema_error());
  return std::move(*text);
}

Result<void, std::string> check_asset_id(std::string_view text) { return require_rule(is_asset_id(text)); }

Result<void, std::string> check_asset_reference_list(const std::vector<std::string>& asset_ids) {
  // The count is tested first, so an oversized list is refused before its ids are compared or
  // decoded.
  QZ_TRY_VOID(require_rule(asset_ids.size() <= 256));
  QZ_TRY_VOID(
      require_rule(strictly_ascending(asset_ids, [](const std::string& id) -> std::string_view { return id; })));
  for (const std::string& id : asset_ids) QZ_TRY_VOID(check_asset_id(id));
  return {};
}

Result<void, std::string> check_task_record(const TaskSyncV2Projection& task, const FieldWriterMap& field_writers) {
  QZ_TRY_VOID(check_projection(task));
  // Most fields share a writer: one that equals the writer checked before
  // needs no second look at its identifiers.
  const TaskSyncV2FieldWriter* checked = nullptr;
  for (const auto& [name, writer] : field_writers) {
    // This loop and the one below tie writers to non-zero versions in both directions. A title at
    // version 4 must have a writer, and a writer for a title at 0 or with no version is refused.
    QZ_TRY_VOID(require_rule(is_versioned_task_field(name) && version_of(task, name) != 0));
    if (checked == nullptr || !(*checked == writer)) {
      QZ_TRY_VOID(require_rule(is_canonical_uuid(writer.actor_device) && is_canonical_uuid(writer.op_id)));
      // Remembered only after its ids passed, so an equal writer that follows can skip the test.
      checked = &writer;
    }
  }
  for (const auto& [name, version] : task.field_versions) {
    QZ_TRY_VOID(require_rule(version == 0 || field_writers.contains(name)));
  }
  return {};
}

Result<std::string, std::string> check_asset_manifest(const TaskSyncV2AssetManifest& m) {
  QZ_TRY_VOID(require_rule(m.v == 2 && m.kind == "asset"));
  QZ_TRY_VOID(require_rule(m.content_kind == "image" || m.content_kind == "attachment"));
  QZ_TRY_VOID(require_rule(m.filename.size() <= 1024 && m.mime_type.size() <= 512));
  // The key epoch gets only a lower bound here; one above 2^53 - 1 is refused by the canonical
  // encoding below.
  QZ_TRY_VOID(require_rule(m.content_length <= kLargestTaskSyncInteger && m.display_index <= kLargestTaskSyncInteger &&
                           m.key_epoch >= 1));
  QZ_TRY_VOID(require_rule(m.chunks.size() <= 100000));
  QZ_TRY_VOID(
      require_rule(is_canonical_uuid(m.project) && is_canonical_uuid(m.source_id) && is_canonical_uuid(m.task_id)));
  QZ_TRY_VOID(check_asset_id(m.content_sha256));
  for (std::size_t i = 0; i < m.chunks.size(); ++i) {
    // Each ordinal must equal its position, which refuses gaps, repeats and swaps: 0, 1, 3 fails
    // at the third chunk.
    QZ_TRY_VOID(require_rule(m.chunks[i].ordinal == i));
    QZ_TRY_VOID(check_asset_id(m.chunks[i].ciphertext_sha256));
  }
  // The frame limit applies to the encoded text, so it can be tested only after encoding; the text
  // that was measured is the one returned.
  QZ_TRY(std::string text, encode_canonical_json(json::encode(m)));
  QZ_TRY_VOID(require_rule(text.size() <= kLargestFramePlaintext));
  return text;
}

namespace {

// Every rule of a snapshot's record and its tasks, without building its
// state: ids strictly ascending also rules out a repeated task.
Result<void, std::string> check_board_snapshot(const TaskSyncV2Snapshot& s) {
  QZ_TRY_VOID(require_rule(s.v == 2 && s.kind == "snapshot" && s.schema == 2));
  QZ_TRY_VOID(
      require_rule(s.membership_generation >= 1 && s.key_epoch >= 1 && s.high_water <= kLargestTaskSyncInteger &&
                   s.membership_generation <= kLargestTaskSyncInteger && s.key_epoch <= kLargestTaskSyncInteger));
  QZ_TRY_VOID(require_rule(s.tasks.size() <= 10000));
  QZ_TRY_VOID(require_rule(is_canonical_uuid(s.project)));
  const std::string* previous = nullptr;
  for (const TaskSyncV2StateTask& entry : s.tasks) {
    QZ_TRY_VOID(check_task_record(entry.task, entry.field_writers));
    QZ_TRY_VOID(require_rule(previous == nullptr || *previous < entry.task.id));
    previous = &entry.task.id;
  }
  return {};
}

}  // namespace

Result<TaskSyncV2BoardState, std::string> build_board_state(const TaskSyncV2Snapshot& s) {
  QZ_TRY_VOID(check_board_snapshot(s));
  TaskSyncV2BoardState state;
  // The check has proved the ids ascending, so each task belongs at the end and the hint saves a
  // search.
  for (const TaskSyncV2StateTask& entry : s.tasks) state.emplace_hint(state.end(), entry.task.id, entry);
  return state;
}

// The map already iterates in the ascending id order that the snapshot check demands, so no sort
// is needed. The counters are taken as given: a key epoch of 0 is accepted here and refused by a
// later check.
TaskSyncV2Snapshot snapshot_of_state(std::string project, std::uint64_t high_water, std::uint64_t membership_generation,
                                     std::uint64_t key_epoch, const TaskSyncV2BoardState& state) {
  TaskSyncV2Snapshot snapshot{.v = 2,
                              .kind = "snapshot",
                              .project = std::move(project),
                              .high_water = high_water,
                              .membership_generation = membership_generation,
                              .key_epoch = key_epoch,
                              .schema = 2,
                              .tasks = {}};
  snapshot.tasks.reserve(state.size());
  for (const auto& [id, task] : state) snapshot.tasks.push_back(task);
  return snapshot;
}

// Tests only the encoding and the frame limit. The snapshot's own rules are left to the caller,
// who must have established them before.
Result<std::string, std::string> engine_internal::encode_checked_snapshot(const TaskSyncV2Snapshot& snapshot) {
  QZ_TRY(std::string text, encode_canonical_json(json::encode(snapshot)));
  QZ_TRY_VOID(require_rule(text.size() <= kLargestFramePlaintext));
  return text;
}

Result<std::string, std::string> canonical_state_bytes(const TaskSyncV2Snapshot& snapshot) {
  // The check requires the tasks in ascending id order already, so the record
  // is written as it stands.
  QZ_TRY_VOID(check_board_snapshot(snapshot));
  return engine_internal::encode_checked_snapshot(snapshot);
}

Result<std::string, std::string> hash_canonical_state(const TaskSyncV2Snapshot& snapshot) {
  // A snapshot that breaks a rule or outgrows its frame therefore has no digest, only the error.
  QZ_TRY(std::string bytes, canonical_state_bytes(snapshot));
  return sha256_base64(bytes);
}

Result<std::vector<std::string>, std::string> collect_snapshot_asset_refs(const TaskSyncV2Snapshot& snapshot) {
  std::vector<std::string> ids;
  for (const TaskSyncV2StateTask& entry : snapshot.tasks) {
    for (const TaskSyncV2AssetDescriptor& descriptor : entry.task.shared_assets) ids.push_back(descriptor.asset_id);
  }
  // Each task's list is sorted, but their concatenation need not be: a first task holding b and a
  // second holding a give b, a. Sorting also brings repeats together for the neighbour test.
  std::sort(ids.begin(), ids.end());
  QZ_TRY_VOID(require_rule(std::adjacent_find(ids.begin(), ids.end()) == ids.end()));
  QZ_TRY_VOID(check_asset_reference_list(ids));
  return ids;
}

Result<std::vector<std::string>, std::string> collect_operation_asset_refs(const TaskSyncV2Event& event) {
  std::vector<std::string> ids;
  ids.reserve(event.payload.task.shared_assets.size());
  for (const TaskSyncV2AssetDescriptor& descriptor : event.payload.task.shared_assets) {
    ids.push_back(descriptor.asset_id);
  }
  // The ids are not sorted first, so a payload that lists them out of order is refused, not
  // repaired.
  QZ_TRY_VOID(check_asset_reference_list(ids));
  return ids;
}

}  // namespace qz::remote
