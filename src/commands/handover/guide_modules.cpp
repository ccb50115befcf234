#include "commands/handover/guide_modules.hpp"

#include "core/utf8.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::commands {
namespace guide_modules_detail {

constexpr std::string_view kModuleFolder = "rirud-uvi";

bool is_plain_module_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace guide_modules_detail

Result<std::string, std::string> read_rirud_uvi_module(const GuideModuleFolder& folder, const std::string& module_name) {
  using namespace guide_modules_detail;
  if (!is_plain_module_name(module_name)) return fail("Invalid module name: " + module_name);
  std::filesystem::path resource_dir;
  if (folder.resource_dir.has_value()) {
    resource_dir = *folder.resource_dir;
  } else {
    auto installed = platform::resource_dir();
    if (!installed.has_value()) return fail("Failed to resolve module path: " + installed.error());
    resource_dir = std::move(installed).value();
  }
  // The extension is always added: "x.md" reads "x.md.md". The name is a
  // plain stem, so the path stays in the folder; links in the installed
  // resources (or a resource directory reached through one) are followed.
  auto text = fs::read_file(resource_dir / kModuleFolder / (module_name + ".md"));
  if (!text.has_value()) return fail("Module not found: " + text.error().io.display());
  if (!is_valid_utf8(*text)) return fail(std::string("Module not found: stream did not contain valid UTF-8"));
  return std::move(text).value();
}

}  // namespace qz::commands
