/*
 * Turns a header object into its canonical JSON text, or into one fixed error text.
 */
#include "remote/task_share/crypto/canonical_header.hpp"

#include "remote-core/canonical_json.hpp"

namespace qz::remote {

Result<std::string, std::string> canonicalize_task_sync_header(const json::Object& header) {
  std::string out;
  // A refusal partway returns the error alone, without the text written so far.
  if (!remote_core::write_canonical_json(json::Value(header), remote_core::NumberPolicy::kSafeUnsigned, out)
           .has_value()) {
    return fail(std::string("Could not canonicalize task-sync key-envelope header."));
  }
  return out;
}

}  // namespace qz::remote
