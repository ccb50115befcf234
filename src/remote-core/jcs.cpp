/*
 * Gives the shared canonical writer this namespace's error type, and accepts received bytes by
 * parsing them, writing the value again and comparing the two texts.
 */
#include "remote-core/jcs.hpp"

#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "remote-core/canonical_json.hpp"

namespace qz::remote_core::jcs {

Result<void, CanonicalJsonError> write_canonical_json(const json::Value& value, std::string& out) {
  if (!remote_core::write_canonical_json(value, NumberPolicy::kAnyInteger, out).has_value()) {
    return fail(CanonicalJsonError::kUnsupportedNumber);
  }
  return {};
}

Result<json::Value, CanonicalJsonError> parse_canonical_json_object(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return fail(CanonicalJsonError::kInvalidJson);
  auto parsed = json::parse(bytes);
  if (!parsed.has_value()) return fail(CanonicalJsonError::kInvalidJson);
  if (!parsed->is_object()) return fail(CanonicalJsonError::kNotAnObject);
  std::string canonical;
  canonical.reserve(bytes.size());
  // A number such as 1.0 fails here as unsupported, before the comparison is reached.
  QZ_TRY_VOID(write_canonical_json(*parsed, canonical));
  // For example {"b":1,"a":2} is written again as {"a":2,"b":1}, so it is refused.
  if (canonical != bytes) return fail(CanonicalJsonError::kNotCanonical);
  return std::move(*parsed);
}

}  // namespace qz::remote_core::jcs
