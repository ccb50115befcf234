/*
 * Builds mode option objects for JSON updates and steps a directory listing to the next file of
 * one kind, with the caller's iterator holding the position between calls.
 */
#include "agents/acp/acp_helpers.hpp"

#include <system_error>

#include "core/utf8.hpp"

namespace qz::agents::acp {

void build_mode_option_objects(const std::vector<std::string>& names, json::Array& out) {
  for (const std::string& name : names) {
    out.emplace_back(json::Object{{"value", name}, {"displayName", name}, {"description", ""}});
  }
}

std::optional<std::filesystem::path> next_entry_with_extension(std::filesystem::directory_iterator& listing,
                                                               std::string_view extension) {
  const std::filesystem::directory_iterator end;
  while (listing != end) {
    // The path is copied before the step, since incrementing changes the entry. If the step fails,
    // this path is still tested and may be returned; the next call then finds the listing ended.
    std::filesystem::path path = listing->path();
    std::error_code error;
    listing.increment(error);
    if (error) listing = end;
    const std::string own = path.extension().string();
    // The extension without its dot, byte for byte.
    if (own.size() == extension.size() + 1 && std::string_view(own).substr(1) == extension &&
        is_valid_utf8(own)) {
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace qz::agents::acp
