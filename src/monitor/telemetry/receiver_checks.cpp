/*
 * Classifies an origin and a content type by plain text matching on lower-cased copies, so letter
 * case makes no difference. Input that matches nothing gets the refusing answer, false or
 * kUnsupported.
 */
#include "monitor/telemetry/receiver_checks.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"

namespace qz::monitor::telemetry {

namespace {

bool is_port(std::string_view digits) {
  return !digits.empty() && digits.size() <= 5 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_loopback_origin(std::string_view origin) {
  const std::string lowered = to_ascii_lower(origin);
  std::string_view rest = lowered;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    const std::string_view after = rest.substr(host.size());
    if (after.empty()) return true;
    if (after.front() == ':' && is_port(after.substr(1))) return true;
  }
  return false;
}

BodyFormat body_format(std::string_view content_type) {
  const bool printable = std::all_of(content_type.begin(), content_type.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  const std::string lowered = printable ? to_ascii_lower(content_type) : std::string();
  if (lowered.find("json") != std::string::npos) return BodyFormat::kJson;
  if (lowered.find("protobuf") != std::string::npos || lowered.find("octet-stream") != std::string::npos) {
    return BodyFormat::kProtobuf;
  }
  return BodyFormat::kUnsupported;
}

}  // namespace qz::monitor::telemetry
