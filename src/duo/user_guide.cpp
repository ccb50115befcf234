/*
 * Finds the resource directory, reads the guide from it and checks the bytes, stopping at the
 * first step that fails with that step's own message.
 */
#include "duo/user_guide.hpp"

#include "core/utf8.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::duo {

Result<std::string, std::string> read_user_guide() {
  auto resources = platform::resource_dir();
  if (!resources) return fail("Failed to resolve user guide path: " + resources.error());
  auto text = fs::read_file(*resources / kUserGuideFile);
  if (!text) return fail("Failed to read user guide: " + text.error().io.display());
  if (!is_valid_utf8(*text)) return fail(std::string("Failed to read user guide: stream did not contain valid UTF-8"));
  // Moves the text out of the local result, sparing a copy.
  return std::move(*text);
}

}  // namespace qz::duo
