#pragma once
// The cabinet's document templates: the `.docx` files lying directly in
// `_templates`, their name rules, and listing, adding and deleting them.

#include <filesystem>
#include <string>
#include <vector>

#include "practice/record_files.hpp"

namespace qz::practice {

struct StudioTemplate {
  std::string name;
  std::string path;
};

// The file name a typed template name is kept under ("Offer" → "Offer.docx").
[[nodiscard]] Result<std::string, std::string> validate_template_name(std::string_view name);
StudioValue<std::filesystem::path> template_path(const std::string& root, std::string_view name);

StudioValue<std::vector<StudioTemplate>> list_templates(const std::string& root);
StudioValue<StudioTemplate> add_template(const std::string& root, const std::string& src_path,
                                         const std::string& dest_name);
StudioResult delete_template(const std::string& root, const std::string& name);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::StudioTemplate> {
  using T = qz::practice::StudioTemplate;
  static constexpr std::string_view name = "StudioTemplate";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("path", &T::path));
};
