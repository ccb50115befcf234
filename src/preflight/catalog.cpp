/*
 * Loads the catalog from YAML files into a map keyed by `catalog_ref`. read_catalog_dir walks the
 * two subfolders and hands each file's text to parse_catalog_entry, which parses one document and
 * builds the entry through read_entry and read_service. Failures travel up as text, and the
 * directory reader adds the file's path to parse errors. The first failure ends the load, so
 * callers get a whole catalog or none.
 */
#include "preflight/catalog.hpp"

#include <array>
#include <system_error>

#include "core/utf8.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/fs/read_file.hpp"
#include "preflight/yaml_tree.hpp"

namespace qz::preflight {
namespace {

// The order must match TrustTier, because the index of the matched word is cast straight to the
// enum: "ai_generated" is at index 2 and becomes kAiGenerated. A new tier needs its word at the
// same position here.
constexpr std::array<std::string_view, 4> kTrustTierWords = {"curated", "community", "ai_generated",
                                                             "ai_generated_verified"};

YamlResult<ServiceMeta> read_service(const YamlNode& node) {
  ServiceMeta service;
  // Kept optional until the end so that a missing `name` can be told from one that was given;
  // ServiceMeta itself holds a plain string.
  std::optional<std::string> name;
  QZ_TRY_VOID(read_mapping_fields(node, "struct ServiceMeta",
                                  {"name", "category", "homepage", "icon", "trust_tier", "last_verified"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "name") {
                                      QZ_TRY(auto text, read_scalar_text(value));
                                      name = std::move(text);
                                    } else if (key == "trust_tier") {
                                      // A null tier is treated like an absent one and leaves the
                                      // default, kCurated.
                                      if (value.is_null_like()) return {};
                                      QZ_TRY(auto index, read_word(value, kTrustTierWords));
                                      service.trust_tier = static_cast<TrustTier>(index);
                                    } else {
                                      // The last arm of this choice takes whatever key is left,
                                      // here `last_verified`. A field added to the list above
                                      // needs its own arm, or its text would land there.
                                      QZ_TRY(auto text, read_optional_scalar_text(value));
                                      (key == "category"   ? service.category
                                       : key == "homepage" ? service.homepage
                                       : key == "icon"     ? service.icon
                                                           : service.last_verified) = std::move(text);
                                    }
                                    return {};
                                  }));
  if (!name) return fail(missing_field(node, "name"));
  service.name = std::move(*name);
  return service;
}

// Required fields are gathered in optionals and moved into the entry only once all are known to be
// present. The two that may be absent, `description` and `value_validation`, are written to the
// entry directly.
YamlResult<CatalogEntry> read_entry(const YamlNode& node) {
  CatalogEntry entry;
  std::optional<std::string> schema_version, catalog_ref, display_name;
  std::optional<ServiceMeta> service;
  std::optional<Verification> recipe;
  std::optional<Remediation> remediation;
  QZ_TRY_VOID(read_mapping_fields(node, "struct CatalogEntry",
                                  {"schema_version", "catalog_ref", "display_name", "service", "description",
                                   "verification_recipe", "value_validation", "remediation"},
                                  [&](std::string_view key, const YamlNode& value) -> YamlResult<void> {
                                    if (key == "schema_version" || key == "catalog_ref" || key == "display_name") {
                                      QZ_TRY(auto text, read_scalar_text(value));
                                      (key == "schema_version" ? schema_version
                                       : key == "catalog_ref"  ? catalog_ref
                                                               : display_name) = std::move(text);
                                    } else if (key == "service") {
                                      QZ_TRY(auto meta, read_service(value));
                                      service = std::move(meta);
                                    } else if (key == "description") {
                                      QZ_TRY(auto text, read_optional_scalar_text(value));
                                      entry.description = std::move(text);
                                    } else if (key == "verification_recipe") {
                                      QZ_TRY(auto check, read_verification(value));
                                      recipe = std::move(check);
                                    } else if (key == "value_validation") {
                                      QZ_TRY(auto rule, read_value_validation(value));
                                      entry.value_validation = std::move(rule);
                                    } else {
                                      // Reached for `remediation` as the only listed key left; a
                                      // new key needs a branch before this one.
                                      QZ_TRY(auto fix, read_remediation(value));
                                      remediation = std::move(fix);
                                    }
                                    return {};
                                  }));
  // The checks run in a fixed order, so when several fields are missing only the first in this
  // order is reported, wherever the others stand in the file.
  if (!schema_version) return fail(missing_field(node, "schema_version"));
  if (!catalog_ref) return fail(missing_field(node, "catalog_ref"));
  if (!display_name) return fail(missing_field(node, "display_name"));
  if (!service) return fail(missing_field(node, "service"));
  if (!recipe) return fail(missing_field(node, "verification_recipe"));
  if (!remediation) return fail(missing_field(node, "remediation"));
  entry.schema_version = std::move(*schema_version);
  entry.catalog_ref = std::move(*catalog_ref);
  entry.display_name = std::move(*display_name);
  entry.service = std::move(*service);
  entry.verification_recipe = std::move(*recipe);
  entry.remediation = std::move(*remediation);
  return entry;
}

// Looks at the name only and compares case-sensitively. "mail.v2.yml" has its last dot at 7, so
// the extension is "yml" and it is taken; "mail.YAML" is not. A dot at position 0, as in ".yaml",
// marks a hidden file without an extension.
bool is_entry_file(const std::filesystem::path& name) {
  const std::string file = name.filename().string();
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(file).substr(dot + 1);
  return extension == "yaml" || extension == "yml";
}

}  // namespace

Result<CatalogEntry, std::string> parse_catalog_entry(std::string_view text) {
  QZ_TRY(auto document, parse_single_yaml_document(text));
  // An empty plain scalar and a null at the root are both turned into kNothing, so read_entry sees
  // one kind for a document without content. A quoted empty string is not plain and stays a
  // scalar. Only the root is changed; nulls inside a mapping keep their kind.
  if (document.kind == YamlNode::Kind::kScalar && document.plain && document.text.empty()) {
    document.kind = YamlNode::Kind::kNothing;
  }
  if (document.kind == YamlNode::Kind::kNull) document.kind = YamlNode::Kind::kNothing;
  return read_entry(document);
}

Result<CapabilityCatalog, std::string> read_catalog_dir(const std::filesystem::path& catalog_dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(catalog_dir, error)) {
    return fail("catalog directory not found: " + catalog_dir.string());
  }
  CapabilityCatalog catalog;
  // The order decides which entry wins when two share a reference, since later ones overwrite
  // earlier ones.
  for (const char* sub : {"services", "system"}) {
    const auto folder = catalog_dir / sub;
    // Either subfolder may be absent; only the catalog folder itself is required.
    if (!std::filesystem::is_directory(folder, error)) continue;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return fail("io error: " + error.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) return fail("io error: " + error.message());
      const auto path = it->path();
      if (!is_entry_file(path)) continue;
      auto bytes = qz::fs::read_file(path);
      if (!bytes.has_value()) return fail("io error: " + bytes.error().io.display());
      // Checked before parsing, so the YAML reader is given valid UTF-8 only.
      if (!is_valid_utf8(*bytes)) return fail(std::string("io error: stream did not contain valid UTF-8"));
      auto entry = parse_catalog_entry(*bytes);
      if (!entry.has_value()) return fail("yaml parse error in " + path.string() + ": " + entry.error());
      // The key is a copy because the entry is moved into the map and must keep its own
      // `catalog_ref`. Two files in the same folder with one reference also overwrite each other,
      // and there the winner depends on the unspecified directory order.
      std::string key = entry->catalog_ref;
      catalog.insert_or_assign(std::move(key), std::move(*entry));
    }
    // An increment that fails ends the loop as if the folder were done; this check keeps a partly
    // read folder from passing as complete.
    if (error) return fail("io error: " + error.message());
  }
  return catalog;
}

// Only a failure to find the resource folder gets the "resource_dir: " prefix; errors from
// read_catalog_dir pass through unchanged.
Result<CapabilityCatalog, std::string> load_capability_catalog() {
  auto resources = platform::resource_dir();
  if (!resources.has_value()) return fail("resource_dir: " + resources.error());
  return read_catalog_dir(*resources / "catalog");
}

}  // namespace qz::preflight
