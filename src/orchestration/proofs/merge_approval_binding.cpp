/*
 * Writes a label and the three parts of a merge snapshot as one JSON array and hashes the text;
 * the quoting keeps field boundaries apart, so "ab", "c" and "a", "bc" give different digests.
 */
#include "orchestration/proofs/merge_approval_binding.hpp"

#include "core/json/writer.hpp"
#include "git/digest/sha256_digest.hpp"
#include "orchestration/records/digest_labels.hpp"

namespace qz::orchestration {

std::string compute_merge_approval_binding(std::string_view source_sha, std::string_view target_sha,
                                           std::string_view target_branch) {
  std::string text;
  json::Writer writer(text);
  writer.begin_array();
  writer.string(kMergeApprovalBindingLabel);
  writer.string(source_sha);
  writer.string(target_sha);
  writer.string(target_branch);
  writer.end_array();
  git::Sha256Digest digest;
  digest.update(text);
  return digest.hex();
}

}  // namespace qz::orchestration
