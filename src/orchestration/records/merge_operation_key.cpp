/*
 * Derives a merge's key by feeding a label and the identity's seven fields through one framed
 * SHA-256 digest.
 */
#include "orchestration/records/merge_operation_key.hpp"

#include "git/digest/sha256_digest.hpp"
#include "orchestration/records/digest_labels.hpp"

namespace qz::orchestration {

std::string merge_operation_key(const MergeOperationIdentity& merge) {
  const std::string attempt = std::to_string(merge.attempt);
  git::Sha256Digest digest;
  // The order of these calls is part of the key: swapping two fields or changing the label would
  // no longer match keys already stored.
  digest.update_framed(kMergeOperationKeyLabel)
      .update_framed(merge.run_id)
      .update_framed(merge.step_id)
      .update_framed(attempt)
      .update_framed(merge.source_branch)
      .update_framed(merge.target_branch)
      .update_framed(merge.source_sha)
      .update_framed(merge.target_sha);
  return digest.hex();
}

}  // namespace qz::orchestration
