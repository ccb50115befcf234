/*
 * Hashes the fields of an approval request into one hex string by feeding a label and then the
 * fields, in a fixed order, through a single running SHA-256; reordering or dropping an entry
 * changes the digest of requests that have not changed.
 */
#include "orchestration/approvals/approval_request_digest.hpp"

#include "git/digest/sha256_digest.hpp"
#include "orchestration/records/digest_labels.hpp"

namespace qz::orchestration {
namespace {

void entry(git::Sha256Digest& digest, std::optional<std::string_view> value) {
  if (!value) {
    // The explicit length keeps the byte: a literal holding only NUL converts to an empty view,
    // which would leave an absent field unmarked.
    digest.update(std::string_view("\0", 1));
    return;
  }
  digest.update("\x01");
  digest.update_framed(*value);
}

std::optional<std::string> decimal(std::optional<std::int64_t> value) {
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

}  // namespace

std::string approval_request_digest(const ApprovalRequestFields& request) {
  // Named locals own the decimal text because the views built from them below only borrow it.
  const std::optional<std::string> attempt = decimal(request.attempt);
  const std::optional<std::string> timeout = decimal(request.timeout_ms);
  git::Sha256Digest digest;
  entry(digest, kApprovalRequestDigestLabel);
  entry(digest, request.kind);
  entry(digest, request.run_id);
  entry(digest, request.step_id);
  entry(digest, attempt ? std::optional<std::string_view>(*attempt) : std::nullopt);
  entry(digest, request.binding_key);
  entry(digest, request.snapshot_sha);
  entry(digest, request.command);
  entry(digest, request.cwd);
  entry(digest, timeout ? std::optional<std::string_view>(*timeout) : std::nullopt);
  return digest.hex();
}

}  // namespace qz::orchestration
