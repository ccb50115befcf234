/*
 * Builds a new client document from a template and the studio's records. The template, client and
 * optional case are looked up first, so a failed lookup ends the run before a folder or file is
 * made. Their values go into one map, the template's parts are filled from it in memory, and the
 * result is written under a free dated name. The history save comes last because it copies the
 * file just written; if it fails, the error is returned while the document stays in the folder.
 */
#include "practice/document_generation.hpp"

#include <algorithm>
#include <system_error>

#include "core/html_escape.hpp"
#include "core/ids/ids.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/document_history.hpp"
#include "practice/placeholders.hpp"
#include "practice/templates.hpp"

namespace qz::practice {
namespace {

// A caller's key as typed around a placeholder: blanks and any number of
// enclosing braces taken off ("  {{fee}} " is fee).
std::string normalised_key(std::string_view key) {
  // Trimmed twice because blanks can stand outside and inside the braces: " {{ fee }} " becomes
  // "{{ fee }}", then " fee ", then "fee".
  std::string_view text = trim_white_space(key);
  while (text.starts_with("{{")) text.remove_prefix(2);
  while (text.ends_with("}}")) text.remove_suffix(2);
  return std::string(trim_white_space(text));
}


// Links are not followed, so a dangling link counts as taken. Only a clear "not found" makes a
// name free; a path that cannot be examined counts as taken too.
bool something_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// "<date> <stem>.docx", else the first free "<date> <stem>-<k>.docx" up to
// 999, else one with a fresh UUID.
std::string free_document_name(const std::filesystem::path& folder, const std::string& date, const std::string& stem) {
  std::string candidate = date + " " + stem + ".docx";
  if (!something_at(folder / candidate)) return candidate;
  // Counting starts at 2 because the unnumbered name is the first: with "2024-01-05 Offer.docx"
  // taken, the next try is "2024-01-05 Offer-2.docx".
  for (int k = 2; k <= 999; ++k) {
    candidate = date + " " + stem + "-" + std::to_string(k) + ".docx";
    if (!something_at(folder / candidate)) return candidate;
  }
  return date + " " + stem + "-" + ids::new_uuid_v4() + ".docx";
}

}  // namespace

PlaceholderValues build_placeholder_values(const std::map<std::string, std::string>& extra_fields,
                                           const ClientRecord& client, const CaseRecord* chosen_case,
                                           const std::string& date) {
  PlaceholderValues values;
  // Caller keys that normalise to the same name collapse in map order and the last wins: of "fee"
  // and "{{fee}}", the value of "{{fee}}" stays, since "{" sorts after letters.
  for (const auto& [key, value] : extra_fields) values[normalised_key(key)] = value;
  values["client.name"] = client.name;
  values["client.notes"] = client.notes;
  values["client.phone"] = client.phone;
  values["client.email"] = client.email;
  values["client.address"] = client.address;
  // An extra field is stored after the fixed fields, so one with the key "phone" replaces
  // "client.phone" and also sets "phone". One with the key "date" keeps "client.date", but its
  // plain "date" is overwritten below.
  for (const auto& field : client.extra_fields) {
    const std::string key(trim_white_space(field.key));
    if (key.empty()) continue;
    values["client." + key] = field.value;
    values[key] = field.value;
  }
  // Without a case no "case." key is set here. With one, a missing court or stage still gets an
  // entry with empty text, so its placeholder counts as known.
  if (chosen_case != nullptr) {
    values["case.number"] = chosen_case->number;
    values["case.court"] = chosen_case->court.value_or("");
    values["case.stage"] = chosen_case->stage.value_or("");
  }
  values["date"] = date;
  return values;
}

// The sorted list holds pointers into `values`, which must stay unchanged while the parts are
// filled. Keys of equal length keep the map's order, so the result is the same on each run.
std::vector<DocxPart> fill_docx_placeholders(std::vector<DocxPart> parts, const PlaceholderValues& values) {
  std::vector<const PlaceholderValues::value_type*> longest_first;
  for (const auto& entry : values) longest_first.push_back(&entry);
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (auto& part : parts) {
    // A text part that is not valid UTF-8 passes through with its bytes unchanged instead of
    // failing the whole document.
    if (!is_docx_text_part(part.name) || !is_valid_utf8(part.data)) continue;
    for (const auto* entry : longest_first) {
      part.data = replace_placeholder(part.data, entry->first, escape_xml_text(entry->second));
    }
  }
  return parts;
}

StudioValue<GeneratedDocument> render_document_template(const std::string& root, const std::string& client_name,
                                                        const std::optional<std::string>& case_slug,
                                                        const std::string& template_name,
                                                        const std::map<std::string, std::string>& extra_fields,
                                                        const std::string& date) {
  QZ_TRY(std::filesystem::path template_file, template_path(root, template_name));
  if (!something_at(template_file)) return fail("Template '" + template_name + "' was not found.");
  QZ_TRY(ClientDetail client, get_client(root, client_name));
  std::optional<CaseRecord> chosen_case;
  // A blank slug means the same as no slug: the document is made without a case.
  if (case_slug && !trim_white_space(*case_slug).empty()) {
    QZ_TRY(chosen_case, get_case(root, client_name, std::string(trim_white_space(*case_slug))));
  }
  const PlaceholderValues values =
      build_placeholder_values(extra_fields, client.client, chosen_case ? &*chosen_case : nullptr, date);
  QZ_TRY(std::string checked_name, validate_template_name(template_name));
  std::string stem = std::filesystem::path(checked_name).stem().string();
  // The stem becomes part of the new file name, so "Offer.docx" gives "Offer"; a stem that is
  // empty or not UTF-8 is replaced by a neutral word.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "document";

  const std::filesystem::path folder(client.folder_path);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("Failed to create client folder: " + error.message());
  const std::string file_name = free_document_name(folder, date, stem);
  // The stem is already known to be UTF-8 here, so this check guards the date, which comes from
  // the caller as it is.
  if (!is_valid_utf8(file_name)) return fail(std::string("Generated document name is invalid."));
  const auto target = folder / file_name;

  QZ_TRY(std::vector<DocxPart> parts, read_docx_parts(template_file));
  QZ_TRY_VOID(write_docx_document(target, fill_docx_placeholders(std::move(parts), values)));
  QZ_TRY_VOID(save_document_version(root, client_name, file_name, "generated"));
  return GeneratedDocument{.path = to_valid_utf8(target.string()), .file_name = file_name};
}

// The date is taken once and passed down, so the file name and the "date" placeholder agree even
// when the run crosses midnight. Absent extra fields count as an empty map.
StudioValue<GeneratedDocument> generate_document(const std::string& root, const std::string& client_name,
                                                 const std::optional<std::string>& case_slug,
                                                 const std::string& template_name,
                                                 const std::optional<std::map<std::string, std::string>>& extra_fields) {
  return render_document_template(root, client_name, case_slug, template_name, extra_fields.value_or(std::map<std::string, std::string>{}),
                                  today_local_date());
}

}  // namespace qz::practice
