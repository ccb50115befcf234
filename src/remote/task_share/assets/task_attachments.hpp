#pragma once
// A task's pasted images and attached files as encrypted assets of a shared
// board: each content split into chunks of 196,000 bytes, each chunk sealed
// in its own frame under the frame key of the board's epoch (board_frames),
// and a sealed manifest that lists the chunks; the digest of the manifest's
// frame text is the asset's id. Images come first in list order, then files in list order.
//
// A file is what its path names, through a link included, and must be a
// regular file; it is read chunk by chunk, and a content of more chunks
// than a manifest may list fails as soon as it is known. A collection that
// fails anywhere returns its text and nothing of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

inline constexpr std::size_t kAssetChunkBytes = 196'000;
inline constexpr std::size_t kMaxTaskAssets = 256;
// The most chunks one manifest lists, so the largest content an asset holds.
inline constexpr std::uint64_t kMaxAssetChunks = 100'000;

inline constexpr std::string_view kAttachmentUnreadable =
    "A selected task attachment cannot be read. Keep it available, then save the task again.";

struct EncryptedTaskAsset {
  std::string asset_id;
  std::uint64_t key_epoch = 0;
  std::string manifest_ciphertext;
  std::vector<std::string> chunk_ciphertexts;
};

// The board the assets are sealed for.
struct AssetBoard {
  std::string_view project;
  std::int64_t key_epoch = 0;
};

[[nodiscard]] Result<std::vector<EncryptedTaskAsset>, std::string> collect_task_attachments(
    const Key32& epoch_key, AssetBoard board, std::string_view task_id, std::string_view images_json,
    std::string_view attachments_json);

// One content already in memory, sealed as an asset.
[[nodiscard]] Result<EncryptedTaskAsset, std::string> encrypt_task_asset(
    const Key32& epoch_key, AssetBoard board, std::string_view task_id, std::string_view content_kind,
    std::uint64_t display_index, std::string_view filename, std::string_view mime_type, std::string_view content);

// The media type an attached file travels with, by its extension.
[[nodiscard]] std::string_view attachment_media_type(std::string_view filename);
// The file-name extension of an image media type.
[[nodiscard]] std::string_view image_extension(std::string_view media_type);

}  // namespace qz::remote
