#pragma once
// The element and value records held inside the settings document: quick
// commands, model prices, assistant shortcuts and per-project run/build
// mappings. Quick commands, prices and shortcuts require every key; a run/build
// mapping defaults every key. Read from the settings file, each places a
// repeated key where it stands, and what its unknown keys hold counts toward
// the file's nesting limit, as the document's own keys do.

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::settings {

struct QuickCommand {
  std::string label;
  std::string command;
  friend bool operator==(const QuickCommand&, const QuickCommand&) = default;
};

// Price per million input and output tokens.
struct ModelPricing {
  double input = 0;
  double output = 0;
  friend bool operator==(const ModelPricing&, const ModelPricing&) = default;
};

struct AssistantShortcut {
  std::string id;
  std::string name;
  std::string prompt;
  friend bool operator==(const AssistantShortcut&, const AssistantShortcut&) = default;
};

struct ProjectRunBuildConfig {
  std::optional<std::string> run_command;
  std::optional<std::string> build_command;
  std::optional<std::string> working_dir;
  std::vector<std::string> run_reasons;
  std::vector<std::string> build_reasons;
  std::vector<std::string> stack;
  std::string source;  // "auto" or "manual"
  std::optional<std::string> mapped_at;
  friend bool operator==(const ProjectRunBuildConfig&, const ProjectRunBuildConfig&) = default;
};

}  // namespace qz::settings

namespace qz::json {

template <>
struct RecordTraits<settings::QuickCommand> {
  using R = settings::QuickCommand;
  static constexpr std::string_view name = "QuickCommand";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("label", &R::label), field("command", &R::command));
};

template <>
struct RecordTraits<settings::ModelPricing> {
  using R = settings::ModelPricing;
  static constexpr std::string_view name = "ModelPricing";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("input", &R::input), field("output", &R::output));
};

template <>
struct RecordTraits<settings::AssistantShortcut> {
  using R = settings::AssistantShortcut;
  static constexpr std::string_view name = "AssistantShortcut";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("prompt", &R::prompt));
};

template <>
struct RecordTraits<settings::ProjectRunBuildConfig> {
  using R = settings::ProjectRunBuildConfig;
  static constexpr std::string_view name = "ProjectRunBuildConfig";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("runCommand", &R::run_command).with_default(), field("buildCommand", &R::build_command).with_default(),
      field("workingDir", &R::working_dir).with_default(), field("runReasons", &R::run_reasons).with_default(),
      field("buildReasons", &R::build_reasons).with_default(), field("stack", &R::stack).with_default(),
      field("source", &R::source).with_default(), field("mappedAt", &R::mapped_at).with_default());
};

}  // namespace qz::json
