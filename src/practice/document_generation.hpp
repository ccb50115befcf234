#pragma once
// Turning a cabinet template into a client's document: the placeholders
// filled with the client's, the case's, the date's and the caller's values,
// written under a dated name that never replaces an existing file, and the
// new document's first version saved in its history.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "practice/docx_package.hpp"
#include "practice/record_files.hpp"

namespace qz::practice {

struct GeneratedDocument {
  std::string path;
  std::string file_name;
};

using PlaceholderValues = std::map<std::string, std::string>;

// Caller values first, so the client's fields, its extra fields (also under
// "client.<key>"), the case's fields and the date take precedence over them.
[[nodiscard]] PlaceholderValues build_placeholder_values(const std::map<std::string, std::string>& extra_fields,
                                                         const ClientRecord& client, const CaseRecord* chosen_case,
                                                         const std::string& date);

// The text parts with every known placeholder replaced by its XML-escaped
// value, longest key first; other parts unchanged.
[[nodiscard]] std::vector<DocxPart> fill_docx_placeholders(std::vector<DocxPart> parts,
                                                           const PlaceholderValues& values);

// The whole generation for a given date ("YYYY-MM-DD"); a folder that holds
// no cabinet is refused before anything is written.
StudioValue<GeneratedDocument> render_document_template(const std::string& root, const std::string& client_name,
                                                        const std::optional<std::string>& case_slug,
                                                        const std::string& template_name,
                                                        const std::map<std::string, std::string>& extra_fields,
                                                        const std::string& date);

// The same with today's local date.
StudioValue<GeneratedDocument> generate_document(const std::string& root, const std::string& client_name,
                                                 const std::optional<std::string>& case_slug,
                                                 const std::string& template_name,
                                                 const std::optional<std::map<std::string, std::string>>& extra_fields);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::GeneratedDocument> {
  using T = qz::practice::GeneratedDocument;
  static constexpr std::string_view name = "GeneratedDocument";
  static constexpr auto fields = std::make_tuple(field("path", &T::path), field("fileName", &T::file_name));
};
