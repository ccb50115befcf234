/*
 * Reads a YAML node into a Remediation, the way a catalog entry says a missing capability is put
 * in place. read_remediation looks at the `kind` tag and picks the variant; guided steps go on
 * through read_step and read_action. Fields are handed to a callback one by one, so required ones
 * are gathered first and checked once the walk is over. The first error ends the read and is
 * returned, never a half-filled value.
 */
#include "preflight/remediation.hpp"

#include <array>
#include <limits>

namespace qz::preflight {
namespace {

// Held in 64 bits because it is the limit given to read_unsigned, before the value is narrowed.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The variants' fields in declared order, which is also the order of the
// sequence form; a field with a default may end that form early, an optional
// one may not (it is written as null there).
constexpr std::array<VariantField, 2> kOpenUrlFields = {{{"url"}, {"label"}}};
constexpr std::array<VariantField, 1> kManualConfirmFields = {{{"label"}}};
// `true` marks a field with a default. In sequence form [automated, 5, tool, [--yes], null] means
// 5 minutes, command "tool", one argument and no success message, so reordering this array changes
// what such a sequence means.
constexpr std::array<VariantField, 4> kAutomatedFields = {
    {{"estimated_minutes", true}, {"command"}, {"args", true}, {"success_message"}}};
constexpr std::array<VariantField, 2> kGuidedStepsFields = {{{"estimated_minutes", true}, {"steps"}}};
constexpr std::array<VariantField, 1> kExternalOnlyFields = {{{"info"}}};

// Tagged values come as a mapping or a sequence; both readers refuse anything else, such as a bare
// word, before they look for the tag.
bool is_tagged_union_form(const YamlNode& node) {
  return node.kind == YamlNode::Kind::kMapping || node.kind == YamlNode::Kind::kSequence;
}

// The range check in read_unsigned comes first, so the cast cannot cut bits off; 4294967295 is the
// largest value that fits.
YamlResult<std::uint32_t> read_u32(const YamlNode& node) {
  QZ_TRY(auto value, read_unsigned(node, kU32Max, "u32"));
  return static_cast<std::uint32_t>(value);
}

// Reads the tag strictly, then the fields of the action it names. A malformed node or field is an
// error, while an unknown kind is not.
YamlResult<StepAction> read_action(const YamlNode& node) {
  if (!is_tagged_union_form(node)) return fail(invalid_type(node, "internally tagged enum StepAction"));
  QZ_TRY(const YamlNode* tag, find_kind_tag(node));
  QZ_TRY(auto kind, read_strict_text(*tag));
  if (kind == "open_url") {
    // Kept apart from the action because its url defaults to an empty string, which could not tell
    // a missing key from an empty value.
    std::optional<std::string> url;
    OpenUrlAction action;
    QZ_TRY_VOID(read_variant_fields(node, "struct variant StepAction::OpenUrl", kOpenUrlFields,
                                    [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                      if (key == "url") {
                                        QZ_TRY(auto text, read_strict_text(value));
                                        url = std::move(text);
                                      } else {
                                        // This branch stands for `label`, the only other entry of
                                        // kOpenUrlFields; a field added there needs a branch of
                                        // its own.
                                        QZ_TRY(auto text, read_optional_strict_text(value));
                                        action.label = std::move(text);
                                      }
                                      return {};
                                    }));
    if (!url) return fail(missing_field(node, "url"));
    action.url = std::move(*url);
    return StepAction(std::move(action));
  }
  // This kind and the next carry no fields, so anything written beside their tag is not looked at
  // here.
  if (kind == "paste_and_verify") return StepAction(PasteAndVerifyAction{});
  if (kind == "confirm_install") return StepAction(ConfirmInstallAction{});
  if (kind == "manual_confirm") {
    ManualConfirmAction action;
    QZ_TRY_VOID(read_variant_fields(node, "struct variant StepAction::ManualConfirm", kManualConfirmFields,
                                    [&](std::string_view, const YamlNode& value) -> YamlResult<void> {
                                      // kManualConfirmFields has a single entry, so the key is
                                      // ignored; a second field would have to be told apart here.
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      action.label = std::move(text);
                                      return {};
                                    }));
    return StepAction(std::move(action));
  }
  // An unknown kind still yields a value, so one unfamiliar action does not fail the step around
  // it.
  return StepAction(UnsupportedAction{});
}

// Steps carry no tag and are read from a mapping only; the sequence form of the tagged types is
// refused.
YamlResult<RemediationStep> read_step(const YamlNode& node) {
  if (node.kind != YamlNode::Kind::kMapping) return fail(invalid_type(node, "struct RemediationStep"));
  RemediationStep step;
  std::optional<std::uint32_t> id;
  std::optional<std::string> title;
  QZ_TRY_VOID(read_mapping_fields(node, "struct RemediationStep", {"id", "title", "body", "action", "screenshot"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "id") {
                                      QZ_TRY(auto number, read_u32(value));
                                      id = number;
                                    } else if (key == "title") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      title = std::move(text);
                                    } else if (key == "action") {
                                      // A null action counts as no action. Without this check it
                                      // would reach read_action, which accepts only a mapping or a
                                      // sequence.
                                      if (value.is_null_like()) return {};
                                      QZ_TRY(auto action, read_action(value));
                                      step.action = std::move(action);
                                    } else {
                                      // Serves both `body` and `screenshot`, the two remaining
                                      // keys; any further key added to the list above would land
                                      // in `screenshot`.
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      (key == "body" ? step.body : step.screenshot) = std::move(text);
                                    }
                                    return {};
                                  }));
  // Checked only now because keys may come in any order. When both are missing, the error names
  // `id`.
  if (!id) return fail(missing_field(node, "id"));
  if (!title) return fail(missing_field(node, "title"));
  step.id = *id;
  step.title = std::move(*title);
  return step;
}

// Only `command` is required. Without the other keys the struct's defaults stay: 3 minutes, no
// arguments and no success message.
YamlResult<Remediation> read_automated(const YamlNode& node) {
  AutomatedRemediation remediation;
  std::optional<std::string> command;
  QZ_TRY_VOID(read_variant_fields(node, "struct variant Remediation::Automated", kAutomatedFields,
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "estimated_minutes") {
                                      QZ_TRY(auto minutes, read_u32(value));
                                      remediation.estimated_minutes = minutes;
                                    } else if (key == "command") {
                                      QZ_TRY(auto text, read_strict_text(value));
                                      command = std::move(text);
                                    } else if (key == "args") {
                                      QZ_TRY(auto args, read_text_sequence(value, true, false));
                                      remediation.args = std::move(args);
                                    } else {
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      remediation.success_message = std::move(text);
                                    }
                                    return {};
                                  }));
  if (!command) return fail(missing_field(node, "command"));
  remediation.command = std::move(*command);
  return Remediation(std::move(remediation));
}

// Needs `steps` to be present but not to be filled: an empty sequence gives a remediation with no
// steps, a missing key gives an error. has_steps records the difference, which the empty vector
// could not show.
YamlResult<Remediation> read_guided(const YamlNode& node) {
  GuidedStepsRemediation remediation;
  bool has_steps = false;
  QZ_TRY_VOID(read_variant_fields(node, "struct variant Remediation::GuidedSteps", kGuidedStepsFields,
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "estimated_minutes") {
                                      QZ_TRY(auto minutes, read_u32(value));
                                      remediation.estimated_minutes = minutes;
                                      return {};
                                    }
                                    if (value.kind != YamlNode::Kind::kSequence) {
                                      return fail(invalid_type(value, "a sequence"));
                                    }
                                    for (const auto& item : value.items) {
                                      // One bad step fails the whole remediation; it is not
                                      // skipped.
                                      QZ_TRY(auto step, read_step(item));
                                      remediation.steps.push_back(std::move(step));
                                    }
                                    has_steps = true;
                                    return {};
                                  }));
  if (!has_steps) return fail(missing_field(node, "steps"));
  return Remediation(std::move(remediation));
}

}  // namespace

// Dispatches on the tag, which is read more loosely than in read_action: any scalar is taken by
// its text, so a `kind` of 5 becomes "5" and ends as Unsupported.
YamlResult<Remediation> read_remediation(const YamlNode& node) {
  if (!is_tagged_union_form(node)) return fail(invalid_type(node, "internally tagged enum Remediation"));
  QZ_TRY(const YamlNode* tag, find_kind_tag(node));
  // Stays empty when the tag is neither a scalar, a sequence nor a mapping, and then matches no
  // kind below.
  std::string kind;
  if (tag->kind == YamlNode::Kind::kScalar) {
    kind = tag->text;
  } else if (tag->kind == YamlNode::Kind::kSequence || tag->kind == YamlNode::Kind::kMapping) {
    // A nested tag is a shape error, unlike an unknown word, which is let through as Unsupported.
    return fail(invalid_type(*tag, "a string"));
  }
  if (kind == "automated") return read_automated(node);
  if (kind == "guided_steps") return read_guided(node);
  if (kind == "external_only") {
    ExternalOnlyRemediation remediation;
    QZ_TRY_VOID(read_variant_fields(node, "struct variant Remediation::ExternalOnly", kExternalOnlyFields,
                                    [&](std::string_view, const YamlNode& value) -> YamlResult<void> {
                                      // `info` is the only field of this variant, so the key need
                                      // not be looked at, and leaving it out is no error.
                                      QZ_TRY(auto text, read_optional_strict_text(value));
                                      remediation.info = std::move(text);
                                      return {};
                                    }));
    return Remediation(std::move(remediation));
  }
  // Unknown kinds are kept as a value instead of failing the read; their other fields are not
  // examined here.
  return Remediation(UnsupportedRemediation{});
}

}  // namespace qz::preflight
