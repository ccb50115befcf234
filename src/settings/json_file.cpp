#include "settings/json_file.hpp"

#include "core/utf8.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::settings {

namespace {

// The temporary as messages name it: "." + the file's name + ".tmp" beside
// it (".write.tmp" for a name that is not valid Unicode). The writer's own
// temporary carries a unique suffix so that two writers never share one; a
// message shows the stable name the user can look for.
std::filesystem::path shown_temporary(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const bool usable = !name.empty() && is_valid_utf8(name);
  return path.parent_path() / (usable ? "." + name + ".tmp" : std::string(".write.tmp"));
}

}  // namespace

Result<void, std::string> replace_json_file_text(const std::filesystem::path& path, const std::string& compact_text) {
  // The records live in the user's cabinet beside the documents, and are
  // made as the user's own programs make files there.
  if (path.has_parent_path()) {
    if (auto created = fs::create_user_dirs(path.parent_path()); !created.has_value()) {
      return fail("Failed to create directory " + path.parent_path().string() + ": " + created.error().io.display());
    }
  }
  auto written = fs::write_file_atomically(path, json::indent_compact_text(compact_text), fs::replaced_file_mode(path));
  if (!written.has_value()) {
    const std::string step = written.error().step == "cannot rename" ? "Failed to save " + path.string()
                                                                     : "Failed to write " + shown_temporary(path).string();
    return fail(step + ": " + written.error().io.display());
  }
  return {};
}

}  // namespace qz::settings
