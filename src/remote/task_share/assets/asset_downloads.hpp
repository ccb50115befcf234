#pragma once
// Receiving the encrypted images and files of a board's live tasks: for each
// asset its manifest, proved against the asset id, opened and checked, then
// its chunks in manifest order, each proved against the manifest's hash
// before it is opened. Content is hashed as it arrives and must match the
// manifest's length and digest. An image of a type a browser shows (png,
// jpeg, gif, webp) is kept inline as a data URL; any other asset streams
// into the asset store (asset_store.hpp), and a file already stored under
// the asset's id is used as it is.
// Images that are kept as files are listed with the task's attachments.
//
// The first failure ends the call with its text; a file whose download did
// not prove right leaves nothing behind.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/records/task_projection.hpp"

namespace qz::remote {

struct AssetDownloadTarget {
  std::string board;
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
  std::string device_id;
  // The asset store's root: <data>/shared-task-assets/v2.
  std::filesystem::path root;
};

// A task's media as its row keeps them: JSON lists of data URLs and paths.
struct DownloadedTaskMedia {
  std::string images = "[]";
  std::string attachments = "[]";
};

// One entry per task that is not a tombstone, by task id.
boost::asio::awaitable<Result<std::map<std::string, DownloadedTaskMedia>, std::string>> fetch_shared_task_assets(
    const CloudCall& call, const AssetDownloadTarget& target, const Key32& epoch_key,
    std::vector<TaskSyncV2Projection> tasks);

}  // namespace qz::remote
