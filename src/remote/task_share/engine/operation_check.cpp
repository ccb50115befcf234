/*
 * Decides whether an operation event is well formed on its own, and produces its canonical text.
 * The checks run from the cheap envelope values through the task record and its writer stamps to
 * the rule of the operation class, and stop at the first failure. Encoding starts with that same
 * check, so text is not produced for an event that breaks a rule. No state is kept between calls.
 */
#include "remote/task_share/engine/operation_check.hpp"

#include <algorithm>

#include "core/json/codec.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/engine_internal.hpp"

namespace qz::remote {
namespace {

using engine_internal::require_rule;

// The fixed field sets, each in byte order.
constexpr std::array<std::string_view, 2> kDeleteFields = {"tombstone", "updatedAt"};
// These lists are compared element by element with an ascending list of changed fields, so a name
// added out of byte order would make its class impossible to satisfy.
constexpr std::array<std::string_view, 6> kWorkflowFields = {"completedAt", "completionNote",  "completionPercent",
                                                             "status",      "statusChangedAt", "updatedAt"};
constexpr std::array<std::string_view, 2> kPositionFields = {"position", "updatedAt"};
constexpr std::array<std::string_view, 2> kAssignmentFields = {"ownerMembershipId", "updatedAt"};
constexpr std::array<std::string_view, 2> kAssetsFields = {"sharedAssets", "updatedAt"};

template <std::size_t N>
bool field_list_equals(const std::vector<std::string>& list, const std::array<std::string_view, N>& set) {
  // Passing both ends of both ranges makes a length difference a mismatch, so a list that is a
  // mere prefix of the set is refused and neither range is overrun.
  return std::equal(list.begin(), list.end(), set.begin(), set.end());
}

// Relies on the changed fields having been checked for order and known names beforehand, and adds
// what the class demands of the list, the generation and the tombstone.
bool class_rule_holds(const TaskSyncV2Event& event) {
  const TaskSyncV2EventPayload& payload = event.payload;
  const std::vector<std::string>& changed = payload.changed_fields;
  const std::string& op_class = event.op_class;
  if (op_class == "task.restore") {
    // A restore names every versioned field and moves the task exactly one generation on: a
    // previous generation of 3 requires 4. Presence is tested first, as the later terms read the
    // value.
    return field_list_equals(changed, kVersionedTaskFields) && payload.previous_generation.has_value() &&
           *payload.previous_generation >= 1 && *payload.previous_generation <= kLargestTaskSyncInteger &&
           payload.task.generation == *payload.previous_generation + 1 && !payload.task.tombstone;
  }
  // Past the restore case a previous generation has no meaning, so its presence alone refuses the
  // event.
  if (payload.previous_generation.has_value()) return false;
  if (op_class == "task.create") {
    return field_list_equals(changed, kVersionedTaskFields) && payload.task.generation == 1 && !payload.task.tombstone;
  }
  if (op_class == "task.delete") return field_list_equals(changed, kDeleteFields) && payload.task.tombstone;
  // The one class whose list is open: it has to include "updatedAt", while the other classes
  // demand an exact set.
  if (op_class == "task.fields.patch") return std::find(changed.begin(), changed.end(), "updatedAt") != changed.end();
  if (op_class == "task.workflow.set") return field_list_equals(changed, kWorkflowFields);
  if (op_class == "task.position.set") return field_list_equals(changed, kPositionFields);
  if (op_class == "task.assignment.set") return field_list_equals(changed, kAssignmentFields);
  // A class matching none of the names ends here as false.
  return op_class == "task.assets.set" && field_list_equals(changed, kAssetsFields);
}

}  // namespace

bool is_operation_class(std::string_view op_class) {
  return std::find(kOperationClasses.begin(), kOperationClasses.end(), op_class) != kOperationClasses.end();
}

bool check_changed_fields(const std::vector<std::string>& changed_fields) {
  if (changed_fields.empty() || changed_fields.size() > kVersionedTaskFields.size()) return false;
  if (!std::all_of(changed_fields.begin(), changed_fields.end(), is_versioned_task_field)) return false;
  // Strictly ascending neighbours rule out duplicates as well as disorder: "tombstone",
  // "updatedAt" passes, while "updatedAt" twice fails. A single name has no pair to compare and
  // passes.
  for (std::size_t i = 1; i < changed_fields.size(); ++i) {
    if (!(changed_fields[i - 1] < changed_fields[i])) return false;
  }
  return true;
}

Result<void, std::string> check_operation_event(const TaskSyncV2Event& event) {
  QZ_TRY_VOID(require_rule(event.v == 2 && event.kind == "event" && event.schema == 2));
  // Generation and key epoch start at 1, but the actor sequence has no lower bound here, so 0 is
  // valid.
  QZ_TRY_VOID(require_rule(event.generation >= 1 && event.key_epoch >= 1 &&
                           event.generation <= kLargestTaskSyncInteger && event.actor_seq <= kLargestTaskSyncInteger &&
                           event.key_epoch <= kLargestTaskSyncInteger));
  QZ_TRY_VOID(require_rule(is_operation_class(event.op_class)));
  QZ_TRY_VOID(require_rule(is_canonical_uuid(event.project) && is_canonical_uuid(event.op_id) &&
                           is_canonical_uuid(event.actor_device)));
  const TaskSyncV2EventPayload& payload = event.payload;
  QZ_TRY_VOID(check_task_record(payload.task, payload.field_writers));
  QZ_TRY_VOID(require_rule(check_changed_fields(payload.changed_fields)));
  // Each field the event claims to change needs a non-zero version and a stamp naming this device
  // and this operation. Fields outside the list are not compared with the event, so they can carry
  // stamps of earlier operations.
  for (const std::string& name : payload.changed_fields) {
    const auto version = payload.task.field_versions.find(name);
    QZ_TRY_VOID(require_rule(version != payload.task.field_versions.end() && version->second != 0));
    const auto writer = payload.field_writers.find(name);
    QZ_TRY_VOID(require_rule(writer != payload.field_writers.end() &&
                             writer->second.actor_device == event.actor_device && writer->second.op_id == event.op_id));
  }
  // Applies to every class, not just the asset one: an event of epoch 5 whose task still holds a
  // descriptor of epoch 4 is refused.
  for (const TaskSyncV2AssetDescriptor& descriptor : payload.task.shared_assets) {
    QZ_TRY_VOID(require_rule(descriptor.key_epoch == event.key_epoch));
  }
  // Comes last because the class rule assumes a sound record and an ordered list.
  return require_rule(class_rule_holds(event));
}

Result<std::string, std::string> canonical_event_bytes(const TaskSyncV2Event& event) {
  QZ_TRY_VOID(check_operation_event(event));
  QZ_TRY(std::string text, encode_canonical_json(json::encode(event)));
  // The length is known only after encoding; text of exactly the limit still fits a frame.
  QZ_TRY_VOID(require_rule(text.size() <= kLargestFramePlaintext));
  return text;
}

}  // namespace qz::remote
