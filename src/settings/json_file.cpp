#include "settings/json_file.hpp"

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::settings {

Result<void, std::string> replace_json_file_text(const std::filesystem::path& path, const std::string& compact_text) {
  if (path.has_parent_path()) {
    if (auto created = fs::create_private_dirs(path.parent_path()); !created.has_value()) {
      return fail("Failed to create directory " + path.parent_path().string() + ": " + created.error().io.display());
    }
  }
  auto written = fs::write_file_atomically(path, json::indent_compact_text(compact_text), 0600);
  if (!written.has_value()) {
    const std::string step = written.error().step == "cannot rename" ? "Failed to save " + path.string()
                                                                     : "Failed to write " + written.error().path.string();
    return fail(step + ": " + written.error().io.display());
  }
  return {};
}

}  // namespace qz::settings
