/*
 * Builds the store's path and judges names purely by their text, without touching the disk, so a
 * name that passes need not exist.
 */
#include "browser_proof/store/store_paths.hpp"

#include <algorithm>
#include <cctype>

namespace qz::browser_proof {

std::filesystem::path browser_proof_store(std::string_view project_path) {
  return std::filesystem::path(project_path) / ".quillarbor" / "browser-proof";
}

Result<void, std::string> check_browser_proof_id(std::string_view id) {
  const bool plain = !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos;
  if (!plain) return fail("Invalid Browser Proof id '" + std::string(id) + "'.");
  return {};
}

std::optional<std::filesystem::path> plain_relative_reference(std::string_view reference) {
  if (reference.empty() || reference.front() == '/' || reference.front() == '\\') return std::nullopt;
  // The cast matters: isalpha is undefined for a negative char, which a non-ASCII byte can be.
  const bool drive = reference.size() >= 2 && std::isalpha(static_cast<unsigned char>(reference[0])) != 0 &&
                     reference[1] == ':';
  if (drive) return std::nullopt;
  std::filesystem::path relative;
  std::size_t start = 0;
  while (start <= reference.size()) {
    // The min turns "no separator left" into the end of the text, so the last component is still
    // read and `start` then passes the size, ending the loop.
    const std::size_t end = std::min(reference.find_first_of("/\\", start), reference.size());
    const std::string_view component = reference.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") relative /= std::string(component);
    start = end + 1;
  }
  return relative;
}

}  // namespace qz::browser_proof
