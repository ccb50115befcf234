#pragma once
// ProjectAnalysis: what the instruction-file generator found in a project
// (snake-case keys); analyze_project_cmd's answer.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace qz::scaffold {

// Two texts written as a two-element JSON array, as the analysis pairs them
// (for example a script name and its command).
struct TextPair {
  std::string first;
  std::string second;
  friend bool operator==(const TextPair&, const TextPair&) = default;
};

struct ProjectAnalysis {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> framework;
  std::optional<std::string> framework_version;
  std::string language = "Unknown";
  std::optional<std::string> router_type;
  std::optional<std::string> css_framework;
  std::optional<std::string> database;
  std::optional<std::string> orm;
  std::optional<std::string> auth;
  std::optional<std::string> test_framework;
  std::optional<std::string> state_management;
  std::optional<std::string> deployment;
  std::vector<TextPair> scripts;
  std::vector<std::string> env_vars;
  std::string directory_tree;
  std::vector<TextPair> key_directories;
  std::vector<std::string> conventions;
  std::vector<std::string> architecture_notes;
  bool has_monorepo = false;
  std::optional<std::string> package_manager;
  std::optional<std::string> ui_library;
  std::vector<TextPair> key_files;
};

}  // namespace qz::scaffold

namespace qz::json {

template <>
struct Codec<scaffold::TextPair> {
  static Result<scaffold::TextPair, JsonError> decode(const Value& v);
  static void write(Writer& w, const scaffold::TextPair& v);
  static Value to_value(const scaffold::TextPair& v);
};

template <>
struct RecordTraits<scaffold::ProjectAnalysis> {
  using R = scaffold::ProjectAnalysis;
  static constexpr std::string_view name = "ProjectAnalysis";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("description", &R::description), field("framework", &R::framework),
      field("framework_version", &R::framework_version), field("language", &R::language),
      field("router_type", &R::router_type), field("css_framework", &R::css_framework),
      field("database", &R::database), field("orm", &R::orm), field("auth", &R::auth),
      field("test_framework", &R::test_framework), field("state_management", &R::state_management),
      field("deployment", &R::deployment), field("scripts", &R::scripts), field("env_vars", &R::env_vars),
      field("directory_tree", &R::directory_tree), field("key_directories", &R::key_directories),
      field("conventions", &R::conventions), field("architecture_notes", &R::architecture_notes),
      field("has_monorepo", &R::has_monorepo), field("package_manager", &R::package_manager),
      field("ui_library", &R::ui_library), field("key_files", &R::key_files));
};

}  // namespace qz::json

namespace qz::scaffold {

// Inspects a project folder and fills the record: manifests, libraries,
// layout, conventions. Only reads; never fails (whatever cannot be read or
// parsed is taken as absent). A missing folder gives the name and the
// initial values.
[[nodiscard]] ProjectAnalysis analyze_project(const std::filesystem::path& root);

}  // namespace qz::scaffold
