/*
 * Looks up a named argument in the payload and words the failures for the argument descriptors.
 */
#include "ipc/parameters.hpp"

namespace qz::ipc::detail {

std::expected<const json::Value*, std::string> find_named_member(const ArgumentRequest& request,
                                                                  std::string_view key) {
  const auto* value = std::get_if<json::Value>(&request.message.payload);
  if (value == nullptr) {
    return std::unexpected(invalid_args_text(key, request.command, bytes_payload_text(request.command, key)));
  }
  // A payload that is not an object counts as lacking the key: a required argument is then
  // rejected, an optional one is absent.
  if (!value->is_object()) return nullptr;
  return value->as_object()->find(key);
}

std::string decode_failure_text(const ArgumentRequest& request, std::string_view key, const json::JsonError& error) {
  return invalid_args_text(key, request.command, error.display());
}

}  // namespace qz::ipc::detail
