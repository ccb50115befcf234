/*
 * Decides whether a recovery snapshot, received as JSON text, may be accepted for a given run. The
 * checks go from cheap to specific: size, syntax, version, the run and its target, their match
 * with the identity the caller passes in, and last the composer part. The first failure ends the
 * validation with its own message. Nothing is changed or stored; success carries no value.
 */
#include "git/handover/store/handover_recovery_snapshot.hpp"

#include <array>

#include "core/app_error.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"

namespace qz::git {

namespace handover_snapshot_detail {

// The phases of the interface's handover workflow (not the values of the
// handover_runs.phase column).
constexpr std::array<std::string_view, 13> kWorkflowPhases = {
    "analyzing_context", "configuring", "checkpointing", "stopping_source", "starting_target",
    "executing", "reviewing", "fixing", "reconciling_workspace", "resuming_execution",
    "completed", "failed", "cancelled",
};

// The limit is inclusive: 20 attachments pass and 21 make the composer malformed.
constexpr std::size_t kMaxComposerAttachments = 20;

AppError invalid(std::string_view what) {
  return AppError::database("Invalid handover recovery snapshot: " + std::string(what));
}

// A missing key and a value of another type both count as unequal, so the number 5 does not match
// the text "5".
bool is_string_equal(const json::Value* value, std::string_view expected) {
  if (value == nullptr) return false;
  const std::string* text = value->as_string();
  return text != nullptr && *text == expected;
}

// Compares the ids and the provider with the values the caller passes in. Model and phase have no
// counterpart there, so they are only checked for form: a non-empty model, and a phase that is one
// of the known names, matched exactly including case.
bool matches_identity(const json::Value& run, const json::Value& target, std::string_view run_id,
                      std::string_view source_session_id, const std::optional<std::string>& target_session_id,
                      std::string_view target_provider) {
  if (!is_string_equal(run.find("id"), run_id)) return false;
  if (!is_string_equal(run.find("sourceSessionId"), source_session_id)) return false;
  // A run without a target must not name one; any non-string value (or none)
  // means "no target".
  const json::Value* target_id = run.find("targetSessionId");
  if (target_session_id.has_value()) {
    if (!is_string_equal(target_id, *target_session_id)) return false;
  } else if (target_id != nullptr && target_id->is_string()) {
    // With no target expected, a missing key or null passes, but any string is refused, even an
    // empty one.
    return false;
  }
  if (!is_string_equal(target.find("provider"), target_provider)) return false;
  const json::Value* model = target.find("model");
  if (model == nullptr || model->as_string() == nullptr || model->as_string()->empty()) return false;
  const json::Value* phase = run.find("phase");
  if (phase == nullptr || phase->as_string() == nullptr) return false;
  for (std::string_view known : kWorkflowPhases) {
    if (*phase->as_string() == known) return true;
  }
  return false;
}

}  // namespace handover_snapshot_detail

Result<void> validate_handover_recovery_snapshot(std::string_view payload, std::string_view run_id,
                                                 std::string_view source_session_id,
                                                 const std::optional<std::string>& target_session_id,
                                                 std::string_view target_provider) {
  using namespace handover_snapshot_detail;
  // Tested before parsing, so an oversized payload never costs the work and memory of building a
  // JSON tree.
  if (payload.empty() || payload.size() > kMaxHandoverRecoverySnapshotBytes) {
    return fail(invalid("payload is empty or exceeds 512 KiB"));
  }
  // The pointers taken below lead into this parsed tree, so it has to live until the last check is
  // done.
  auto parsed = json::parse(payload);
  if (!parsed.has_value()) {
    return fail(AppError::database("Invalid handover recovery snapshot JSON: " + parsed.error().display()));
  }
  const json::Value& root = *parsed;
  // Only the unsigned integer 1: not 1.0, not "1" (a non-object root has no
  // version either).
  const json::Value* version = root.find("version");
  // The order matters: is_u64 has to hold before the unchecked read of the number.
  if (version == nullptr || !version->is_u64() || version->unsigned_unchecked() != 1) {
    return fail(invalid("unsupported version"));
  }
  const json::Value* run = root.find("run");
  if (run == nullptr || !run->is_object()) return fail(invalid("run is missing"));
  const json::Value* target = run->find("target");
  if (target == nullptr || !target->is_object()) return fail(invalid("target is missing"));
  // One message covers every mismatch, so the text does not tell which field differed.
  if (!matches_identity(*run, *target, run_id, source_session_id, target_session_id, target_provider)) {
    return fail(invalid("durable identity/configuration mismatch"));
  }
  const json::Value* composer = root.find("composer");
  if (composer == nullptr || !composer->is_object()) return fail(invalid("composer is missing"));
  const json::Value* draft = composer->find("draft");
  const json::Value* attachments = composer->find("attachments");
  // The type test comes before as_array() is dereferenced. An empty draft and an empty list are
  // valid, and the attachments are counted but not looked into.
  if (draft == nullptr || !draft->is_string() || attachments == nullptr || !attachments->is_array() ||
      attachments->as_array()->size() > kMaxComposerAttachments) {
    return fail(invalid("composer payload is malformed"));
  }
  return {};
}

}  // namespace qz::git
