#include "commands/handover/guide_modules.hpp"

#include <fcntl.h>

#include "core/utf8.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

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
  auto base = fs::open_no_follow(resource_dir, O_RDONLY | O_DIRECTORY);
  if (!base.has_value()) return fail("Module not found: " + base.error().io.display());
  // The extension is always added: "x.md" reads "x.md.md".
  const std::filesystem::path relative = std::filesystem::path(kModuleFolder) / (module_name + ".md");
  auto file = fs::open_beneath(base->get(), relative, O_RDONLY);
  if (!file.has_value()) return fail("Module not found: " + file.error().io.display());
  auto text = fs::read_all(file->get());
  if (!text.has_value()) return fail("Module not found: " + text.error().display());
  if (!is_valid_utf8(*text)) return fail(std::string("Module not found: stream did not contain valid UTF-8"));
  return std::move(text).value();
}

}  // namespace qz::commands
