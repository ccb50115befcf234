/*
 * Turns typed names into `.docx` files inside a cabinet's `_templates` folder and works on those
 * files directly. Adding, deleting and scanning all pass the name through the same validation, so
 * a template added as "Offer" is found again under "Offer". The code here holds no state of its
 * own: each operation goes back to the disk. Filesystem failures are taken as error codes and
 * returned as message text.
 */
#include "practice/templates.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "practice/builtin_templates.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/docx_package.hpp"
#include "practice/folder_names.hpp"
#include "practice/placeholders.hpp"

namespace qz::practice {

namespace {

bool ends_with_docx(std::string_view name) {
  // A five-character name could be nothing but the extension, so ".docx" fails while "a.docx",
  // with six, goes on to the comparison.
  if (name.size() <= 5) return false;
  std::string tail(name.substr(name.size() - 5));
  // Folds ASCII letters only, on a copy of the tail: "Offer.DOCX" passes and keeps its own
  // spelling.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".docx";
}

bool is_template_file_name(std::string_view name) { return !name.starts_with('.') && ends_with_docx(name); }


std::filesystem::path templates_folder(const std::string& root) { return std::filesystem::path(root) / "_templates"; }

StudioResult create_templates_folder(const std::string& root) {
  std::error_code error;
  // An existing folder is no error here, so callers need not check for it first.
  std::filesystem::create_directories(templates_folder(root), error);
  if (error) return fail("Failed to create _templates: " + error.message());
  return {};
}

}  // namespace

Result<std::string, std::string> validate_template_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail(std::string("Template name cannot be empty."));
  // Counted on the trimmed text before sanitising, so a name made of several path components is
  // refused, not rewritten.
  if (windows_path_components(trimmed) != 1) return fail(std::string("Invalid template name."));
  QZ_TRY(std::string cleaned, sanitize_folder_name(trimmed));
  if (ends_with_docx(cleaned)) return cleaned;
  return cleaned + ".docx";
}

StudioValue<std::filesystem::path> template_path(const std::string& root, std::string_view name) {
  QZ_TRY(std::string file_name, validate_template_name(name));
  return templates_folder(root) / file_name;
}

StudioValue<std::vector<StudioTemplate>> list_templates(const std::string& root) {
  // Seeding is a courtesy of the listing: a cabinet whose record cannot be
  // read, or whose seeding fails, still lists what its folder holds.
  const auto cabinet = read_cabinet_json(root);
  if (cabinet) (void)seed_builtin_templates(root, cabinet->practice_locale);
  const auto folder = templates_folder(root);
  std::error_code error;
  // Asked after seeding, which may have filled the folder. A failed check also reads as false, and
  // creating the folder then reports the trouble.
  if (!std::filesystem::exists(folder, error)) {
    QZ_TRY_VOID(create_templates_folder(root));
    return std::vector<StudioTemplate>();
  }
  std::filesystem::directory_iterator it(folder, error);
  if (error) return fail("Failed to list templates in " + folder.string() + ": " + error.message());
  std::vector<std::pair<std::string, StudioTemplate>> keyed;
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read template entry: " + error.message());
    const std::string name = to_valid_utf8(it->path().filename().string());
    // A separate code, so an entry that cannot be examined is skipped without ending the listing.
    std::error_code probe;
    if (!std::filesystem::is_regular_file(it->path(), probe) || !is_template_file_name(name)) continue;
    keyed.emplace_back(to_unicode_lower(name), StudioTemplate{name, to_valid_utf8(it->path().string())});
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before its
  // own check can run; the error is caught here.
  if (error) return fail("Failed to read template entry: " + error.message());
  // Sorting by the lower-cased key puts "apple.docx" before "Banana.docx"; names with equal keys
  // stay in directory order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StudioTemplate> templates;
  for (auto& [key, entry] : keyed) templates.push_back(std::move(entry));
  return templates;
}

StudioValue<StudioTemplate> add_template(const std::string& root, const std::string& src_path,
                                         const std::string& dest_name) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(src_path, error)) return fail("Template source is not a file: " + src_path);
  QZ_TRY(std::string name, validate_template_name(dest_name));
  QZ_TRY_VOID(create_templates_folder(root));
  const auto target = templates_folder(root) / name;
  // The link itself is examined, so a dangling link also counts as a taken name.
  if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found && !error) {
    return fail("A template named '" + name + "' already exists.");
  }
  // With no overwrite option, a file that appeared after the check makes the copy fail instead of
  // being replaced.
  std::filesystem::copy_file(src_path, target, std::filesystem::copy_options::none, error);
  if (error) return fail("Failed to copy template: " + error.message());
  return StudioTemplate{name, target.string()};
}

StudioResult delete_template(const std::string& root, const std::string& name) {
  QZ_TRY(std::filesystem::path path, template_path(root, name));
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found || error) {
    return fail("Template '" + name + "' was not found.");
  }
  // remove would delete an empty folder, so directories are turned away first.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
    return fail("Failed to delete template: Is a directory (os error 21)");
  }
  std::filesystem::remove(path, error);
  if (error) return fail("Failed to delete template: " + error.message());
  return {};
}

StudioValue<PlaceholderScan> scan_placeholders(const std::string& root, const std::string& name) {
  QZ_TRY(std::filesystem::path path, template_path(root, name));
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found || error) {
    return fail("Template '" + name + "' was not found.");
  }
  QZ_TRY(std::vector<DocxPart> parts, read_docx_parts(path));
  std::set<std::string> keys;
  for (const auto& part : parts) {
    // A text part that is not valid UTF-8 adds no keys, and the scan goes on.
    if (!is_docx_text_part(part.name) || !is_valid_utf8(part.data)) continue;
    collect_placeholder_keys(part.data, keys);
    collect_placeholder_keys(strip_markup_tags(part.data), keys);
  }
  QZ_TRY(std::string scanned_name, validate_template_name(name));
  return PlaceholderScan{.name = std::move(scanned_name), .placeholders = {keys.begin(), keys.end()}};
}

}  // namespace qz::practice
