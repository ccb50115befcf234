#pragma once
// The template catalogue: the project templates a new project is made from,
// one JSON document (`templates.json`) installed in the application's
// resource directory and read afresh by every operation that needs it. Its
// records keep the file's snake_case keys towards the interface too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::scaffold {

inline constexpr const char* kTemplateCatalogueFile = "templates.json";

// One tool a template needs. A check without `required` is a required one.
struct PrerequisiteCheck {
  std::string command;
  std::string label;
  bool required = true;
  std::optional<std::string> install_command;
  friend bool operator==(const PrerequisiteCheck&, const PrerequisiteCheck&) = default;
};

struct PrerequisiteCheckResult {
  std::string command;
  std::string label;
  bool found = false;
  bool required = true;
  friend bool operator==(const PrerequisiteCheckResult&, const PrerequisiteCheckResult&) = default;
};

struct TemplateEntry {
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> long_description;
  std::string category;
  std::vector<std::string> tags;
  std::string repo_url;
  std::string branch;
  std::optional<std::uint32_t> stars;
  std::string license;
  std::string install_command;
  std::string dev_command;
  std::optional<std::uint16_t> dev_port;
  std::optional<std::vector<std::string>> post_clone_cleanup;
  std::string icon;
  bool verified = false;
  std::string last_verified;
  std::string scaffold_type;  // "git-clone" or "cli"
  std::optional<std::string> cli_command;
  std::optional<std::vector<std::string>> post_commands;
  std::optional<std::string> prerequisites;
  std::optional<std::vector<PrerequisiteCheck>> prerequisite_checks;
  friend bool operator==(const TemplateEntry&, const TemplateEntry&) = default;
};

struct TemplateRegistry {
  std::uint32_t version = 0;
  std::string updated_at;
  std::vector<TemplateEntry> templates;
};

// Reads `templates.json` of `resource_dir` (the resolver's failure is passed
// as `resource_dir`'s error): "Failed to resolve templates.json: …",
// "Failed to read templates.json: …", "Failed to parse templates.json: …
// at line L column C". One bad entry makes the whole catalogue unreadable.
// Blocking (file system).
[[nodiscard]] Result<TemplateRegistry, std::string> load_template_registry(
    const Result<std::filesystem::path, std::string>& resource_dir);

// The first entry with exactly this id.
[[nodiscard]] const TemplateEntry* find_template(const TemplateRegistry& registry, std::string_view id);

}  // namespace qz::scaffold

template <>
struct qz::json::RecordTraits<qz::scaffold::PrerequisiteCheck> {
  using R = scaffold::PrerequisiteCheck;
  static constexpr std::string_view name = "PrerequisiteCheck";
  static constexpr auto fields =
      std::make_tuple(field("command", &R::command), field("label", &R::label),
                      field("required", &R::required).with_default(), field("install_command", &R::install_command));
};

template <>
struct qz::json::RecordTraits<qz::scaffold::PrerequisiteCheckResult> {
  using R = scaffold::PrerequisiteCheckResult;
  static constexpr std::string_view name = "PrerequisiteCheckResult";
  static constexpr auto fields = std::make_tuple(field("command", &R::command), field("label", &R::label),
                                                 field("found", &R::found), field("required", &R::required));
};

template <>
struct qz::json::RecordTraits<qz::scaffold::TemplateEntry> {
  using R = scaffold::TemplateEntry;
  static constexpr std::string_view name = "TemplateEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("description", &R::description),
      field("long_description", &R::long_description), field("category", &R::category), field("tags", &R::tags),
      field("repo_url", &R::repo_url), field("branch", &R::branch), field("stars", &R::stars),
      field("license", &R::license), field("install_command", &R::install_command),
      field("dev_command", &R::dev_command), field("dev_port", &R::dev_port),
      field("post_clone_cleanup", &R::post_clone_cleanup), field("icon", &R::icon), field("verified", &R::verified),
      field("last_verified", &R::last_verified), field("scaffold_type", &R::scaffold_type),
      field("cli_command", &R::cli_command), field("post_commands", &R::post_commands),
      field("prerequisites", &R::prerequisites), field("prerequisite_checks", &R::prerequisite_checks));
};

template <>
struct qz::json::RecordTraits<qz::scaffold::TemplateRegistry> {
  using R = scaffold::TemplateRegistry;
  static constexpr std::string_view name = "TemplateRegistry";
  static constexpr auto fields = std::make_tuple(field("version", &R::version), field("updated_at", &R::updated_at),
                                                 field("templates", &R::templates));
};
