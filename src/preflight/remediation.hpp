#pragma once
// How a missing capability is put in place, as a catalog entry states it: an
// installer the application runs itself (Automated: a program and its
// argument vector, never a shell line), guided steps for the user, or a note
// that it is only had elsewhere. An unknown `kind` reads as Unsupported.
// Only Automated is ever run.
//
// Remediation and StepAction are tagged by `kind`: a mapping holding `kind`
// beside the variant's keys, or a sequence of the tag and then the variant's
// fields in declared order (a shape error there names the variant, "struct
// variant Remediation::Automated").

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "preflight/yaml_read.hpp"

namespace qz::preflight {

inline constexpr std::uint32_t kDefaultEstimatedMinutes = 3;

struct AutomatedRemediation {
  std::uint32_t estimated_minutes = kDefaultEstimatedMinutes;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> success_message;
  friend bool operator==(const AutomatedRemediation&, const AutomatedRemediation&) = default;
};

struct OpenUrlAction {
  std::string url;
  std::optional<std::string> label;
  friend bool operator==(const OpenUrlAction&, const OpenUrlAction&) = default;
};
struct PasteAndVerifyAction {
  friend bool operator==(const PasteAndVerifyAction&, const PasteAndVerifyAction&) = default;
};
struct ConfirmInstallAction {
  friend bool operator==(const ConfirmInstallAction&, const ConfirmInstallAction&) = default;
};
struct ManualConfirmAction {
  std::optional<std::string> label;
  friend bool operator==(const ManualConfirmAction&, const ManualConfirmAction&) = default;
};
struct UnsupportedAction {
  friend bool operator==(const UnsupportedAction&, const UnsupportedAction&) = default;
};
using StepAction =
    std::variant<OpenUrlAction, PasteAndVerifyAction, ConfirmInstallAction, ManualConfirmAction, UnsupportedAction>;

struct RemediationStep {
  std::uint32_t id = 0;
  std::string title;
  std::optional<std::string> body;
  std::optional<StepAction> action;
  std::optional<std::string> screenshot;
  friend bool operator==(const RemediationStep&, const RemediationStep&) = default;
};

struct GuidedStepsRemediation {
  std::uint32_t estimated_minutes = kDefaultEstimatedMinutes;
  std::vector<RemediationStep> steps;
  friend bool operator==(const GuidedStepsRemediation&, const GuidedStepsRemediation&) = default;
};
struct ExternalOnlyRemediation {
  std::optional<std::string> info;
  friend bool operator==(const ExternalOnlyRemediation&, const ExternalOnlyRemediation&) = default;
};
struct UnsupportedRemediation {
  friend bool operator==(const UnsupportedRemediation&, const UnsupportedRemediation&) = default;
};
using Remediation =
    std::variant<AutomatedRemediation, GuidedStepsRemediation, ExternalOnlyRemediation, UnsupportedRemediation>;

YamlResult<Remediation> read_remediation(const YamlNode& node);

}  // namespace qz::preflight
