/*
 * Checks an address by its prefix and host alone, without parsing the rest.
 */
#include "practice/portal_url.hpp"

namespace qz::practice {

Result<void, std::string> check_portal_url(std::string_view trimmed_url) {
  if (!trimmed_url.starts_with("http://") && !trimmed_url.starts_with("https://")) {
    return fail(std::string("Portal URL must start with http:// or https://"));
  }
  const std::string_view rest = trimmed_url.substr(trimmed_url.find("://") + 3);
  if (rest.substr(0, rest.find('/')).empty()) return fail(std::string("Portal URL is missing a host."));
  return {};
}

}  // namespace qz::practice
