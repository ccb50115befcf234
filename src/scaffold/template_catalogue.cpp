/*
 * Loads the template catalogue from the resource folder and finds entries in it by id; each load
 * failure becomes a text naming the stage that failed.
 */
#include "scaffold/template_catalogue.hpp"

#include "core/json/codec.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::scaffold {

Result<TemplateRegistry, std::string> load_template_registry(
    const Result<std::filesystem::path, std::string>& resource_dir) {
  if (!resource_dir.has_value()) return fail("Failed to resolve templates.json: " + resource_dir.error());
  auto bytes = fs::read_file(*resource_dir / kTemplateCatalogueFile);
  if (!bytes.has_value()) return fail("Failed to read templates.json: " + bytes.error().io.display());
  // The file's bytes as they are: a byte-order mark is a parse error.
  auto registry = json::decode_text<TemplateRegistry>(*bytes);
  if (!registry.has_value()) return fail("Failed to parse templates.json: " + registry.error().display());
  return std::move(*registry);
}

// Compares ids exactly, case included, and gives null when none matches. The pointer refers into
// `registry`, so it must not outlive it or a change to its list.
const TemplateEntry* find_template(const TemplateRegistry& registry, std::string_view id) {
  for (const TemplateEntry& entry : registry.templates) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace qz::scaffold
