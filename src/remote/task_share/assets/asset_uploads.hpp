#pragma once
// Sending encrypted assets to the cloud, one request per chunk then one
// finalize per asset, one after another, each with the idempotency key of
// its step. Three families: a board's own asset store (edits), the staging
// of a board about to be created, and the staging of a key rotation; each
// has its paths, its receipt checks and its failure texts. Before every
// finalize the manifest's digest is checked against the asset id.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::remote {

enum class AssetUploadFamily { kBoard, kCreationStaging, kRotationStaging };

struct AssetUploadTarget {
  AssetUploadFamily family = AssetUploadFamily::kBoard;
  // The board's shared project id (for creation, the id chosen for it).
  std::string board;
  std::string device_id;
  // The counters the upload is made under (unused by creation staging).
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
};

boost::asio::awaitable<Result<void, std::string>> upload_encrypted_assets(
    const CloudCall& call, const AssetUploadTarget& target, const std::vector<EncryptedTaskAsset>& assets);

}  // namespace qz::remote
