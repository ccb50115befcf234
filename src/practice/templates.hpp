#pragma once
// The cabinet's document templates: the `.docx` files lying directly in
// `_templates`, their name rules, and listing (which seeds the built-in
// set), adding, deleting and scanning them.

#include <filesystem>
#include <string>
#include <vector>

#include "practice/record_files.hpp"

namespace qz::practice {

struct StudioTemplate {
  std::string name;
  std::string path;
};

// The distinct placeholder keys of one template, sorted.
struct PlaceholderScan {
  std::string name;
  std::vector<std::string> placeholders;
};

// The file name a typed template name is kept under ("Offer" → "Offer.docx").
[[nodiscard]] Result<std::string, std::string> validate_template_name(std::string_view name);
StudioValue<std::filesystem::path> template_path(const std::string& root, std::string_view name);

StudioValue<std::vector<StudioTemplate>> list_templates(const std::string& root);
// Adding and deleting refuse a folder that holds no cabinet before they touch
// its `_templates`.
StudioValue<StudioTemplate> add_template(const std::string& root, const std::string& src_path,
                                         const std::string& dest_name);
StudioResult delete_template(const std::string& root, const std::string& name);
// Reads the keys from the document body, headers and footers, both as
// written and with the markup removed, so a placeholder split over runs of
// text is found too.
StudioValue<PlaceholderScan> scan_placeholders(const std::string& root, const std::string& name);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::StudioTemplate> {
  using T = qz::practice::StudioTemplate;
  static constexpr std::string_view name = "StudioTemplate";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("path", &T::path));
};

template <>
struct qz::json::RecordTraits<qz::practice::PlaceholderScan> {
  using T = qz::practice::PlaceholderScan;
  static constexpr std::string_view name = "PlaceholderScan";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("placeholders", &T::placeholders));
};
