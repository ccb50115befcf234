/*
 * Both public functions run one helper and differ only in the key they feed it: the root yields
 * the epoch key, and that result, passed back with the same project and epoch, yields the frame
 * key.
 */
#include "remote/task_share/crypto/epoch_key.hpp"

#include "remote/task_share/crypto/canonical_header.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/task_sync_labels.hpp"

namespace qz::remote {
namespace {

Result<Key32, std::string> derive_for_epoch(const Key32& input_key, std::string_view project,
                                            std::uint64_t key_epoch) {
  QZ_TRY_VOID(require_canonical_uuid(project));
  QZ_TRY_VOID(require_safe_integer(key_epoch, "key epoch"));
  const json::Object header{{"key_epoch", key_epoch}, {"project", project}, {"v", 1}};
  QZ_TRY(std::string canonical, canonicalize_task_sync_header(header));
  // The salt depends on the project and epoch alone, so both steps use the same one for a given
  // board epoch. The input key is what makes their outputs differ.
  const Sha256 salt = sha256(std::string(kEpochSaltLabel) + canonical);
  return hkdf_sha256_32(input_key.bytes(), salt, kEpochKeyInfoLabel);
}

}  // namespace

Result<Key32, std::string> derive_board_epoch_key(const Key32& root_key, std::string_view project,
                                                  std::uint64_t key_epoch) {
  return derive_for_epoch(root_key, project, key_epoch);
}

Result<Key32, std::string> derive_epoch_frame_key(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch) {
  return derive_for_epoch(epoch_key, project, key_epoch);
}

}  // namespace qz::remote
