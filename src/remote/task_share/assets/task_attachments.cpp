/*
 * Turns a task's images and files into encrypted assets ready for upload. collect_task_attachments
 * decodes both JSON lists, checks their joint size, then handles images first and files after,
 * stopping at the first failure. Images go through decode_image and encrypt_task_asset, files
 * through seal_file; both wrap their bytes in a ContentReader and meet in seal_asset, which pulls
 * one chunk at a time, seals it and records its digest in the manifest. The manifest is sealed
 * last, because it lists every chunk and the digest of the whole content, and the asset id is the
 * digest of that sealed manifest.
 */
#include "remote/task_share/assets/task_attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/base64.hpp"
#include "core/ids/ids.hpp"
#include "core/json/json.hpp"
#include "platform/fs/unique_fd.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/records/asset_records.hpp"

namespace qz::remote {
namespace {

// Fills `piece` with the next bytes of the content (at most one chunk);
// false at the end.
using ContentReader = std::function<Result<bool, std::string>(std::string& piece)>;

Result<EncryptedTaskAsset, std::string> seal_asset(const Key32& epoch_key, AssetBoard board, std::string_view task_id,
                                                   std::string_view content_kind, std::uint64_t display_index,
                                                   std::string_view filename, std::string_view mime_type,
                                                   const ContentReader& read) {
  // The epoch is signed here but unsigned in the manifest, where -1 would turn into
  // 18446744073709551615.
  if (board.key_epoch < 0) return fail(std::string("The local shared-board key epoch is invalid."));
  const auto key_epoch = static_cast<std::uint64_t>(board.key_epoch);
  TaskSyncV2AssetManifest manifest;
  manifest.v = 2;
  manifest.kind = "asset";
  manifest.project = std::string(board.project);
  manifest.key_epoch = key_epoch;
  // A fresh id for each sealing, also passed to the sealing of every frame, so the same file
  // sealed twice gives two manifests with different source ids.
  manifest.source_id = ids::new_uuid_v4();
  manifest.task_id = std::string(task_id);
  manifest.content_kind = std::string(content_kind);
  manifest.display_index = display_index;
  manifest.filename = std::string(filename);
  manifest.mime_type = std::string(mime_type);
  EncryptedTaskAsset asset;
  asset.key_epoch = key_epoch;
  crypto::Sha256Stream content_hash;
  std::string piece;
  // The reader is asked before the limit is tested, so content of exactly kMaxAssetChunks chunks
  // ends normally and only one more piece fails.
  for (std::uint64_t ordinal = 0;; ++ordinal) {
    QZ_TRY(bool more, read(piece));
    if (!more) break;
    // The manifest could not list another chunk; the rest is not read.
    if (ordinal == kMaxAssetChunks) return fail(std::string(kClosedSchemaError));
    // This digest runs over the plain bytes, while the digest listed for a chunk covers its
    // encrypted frame.
    content_hash.update(piece);
    manifest.content_length += piece.size();
    QZ_TRY(std::string frame,
           seal_asset_frame(epoch_key, board.project, key_epoch, manifest.source_id, content_kind, ordinal, piece));
    manifest.chunks.push_back({ordinal, sha256_base64(frame)});
    asset.chunk_ciphertexts.push_back(std::move(frame));
  }
  manifest.content_sha256 = finish_sha256_base64(content_hash);
  QZ_TRY(asset.manifest_ciphertext, seal_asset_manifest(epoch_key, manifest));
  // upload_encrypted_assets repeats this digest before finalizing, so the sealed manifest must not
  // change after this point.
  asset.asset_id = sha256_base64(asset.manifest_ciphertext);
  return asset;
}

Result<std::vector<std::string>, std::string> text_list(std::string_view json_text, std::string_view failure) {
  auto decoded = json::decode_text<std::vector<std::string>>(json_text);
  if (!decoded) return fail(std::string(failure));
  return std::move(*decoded);
}

// A comma or semicolon would clash with the separators of a data URL, so "image/png;charset=x" is
// refused, as are control characters.
bool valid_image_media_type(std::string_view type) {
  if (type.size() <= 5 || type.size() > 512 || !type.starts_with("image/")) return false;
  return std::none_of(type.begin(), type.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127 || c == ',' || c == ';';
  });
}

struct DecodedImage {
  std::string media_type;
  std::string content;
};

Result<DecodedImage, std::string> decode_image(std::string_view url) {
  const std::size_t comma = url.find(',');
  if (!url.starts_with("data:") || comma == std::string_view::npos) {
    return fail(std::string("A task image is not a valid data URL and cannot be encrypted for sharing."));
  }
  // The prefix has no comma, so comma is at least 5 and the length cannot wrap. In
  // "data:image/png;base64,AAAA" the comma is at 21, the header is "image/png;base64", and cutting
  // the 7 characters of ";base64" leaves "image/png".
  std::string_view header = url.substr(5, comma - 5);
  if (!header.ends_with(";base64")) {
    return fail(std::string("A task image is not a valid data URL and cannot be encrypted for sharing."));
  }
  header.remove_suffix(7);
  if (!valid_image_media_type(header)) {
    return fail(std::string("A task image has an invalid media type and cannot be encrypted for sharing."));
  }
  auto content = base64_decode(url.substr(comma + 1));
  if (!content) return fail(std::string("A task image has invalid base64 data and cannot be encrypted for sharing."));
  return DecodedImage{std::string(header), std::move(*content)};
}

// The file's last path component, when it names a file.
std::optional<std::string> attachment_name(std::string_view path) {
  // A path ending in a slash, such as "/tmp/a/", has an empty last component and yields no name.
  const std::string name = std::filesystem::path(std::string(path)).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

Result<EncryptedTaskAsset, std::string> seal_file(const Key32& epoch_key, AssetBoard board, std::string_view task_id,
                                                  std::uint64_t display_index, const std::string& path,
                                                  const std::string& name) {
  // Not blocking, so a link to a pipe is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::string(kAttachmentUnreadable));
  const fs::UniqueFd opened(fd);
  struct stat status {};
  // Testing the open descriptor and not the path makes sure the file checked is the file read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return fail(std::string(kAttachmentUnreadable));
  // Refuses a file that is too large before any of it is sealed; one that grows afterwards is
  // still stopped by the chunk limit in seal_asset.
  if (static_cast<std::uint64_t>(status.st_size) > kMaxAssetChunks * kAssetChunkBytes) {
    return fail(std::string(kClosedSchemaError));
  }
  // Loops until the chunk is full or the file ends, because a short read would otherwise become a
  // short chunk in the middle. Nothing read at all means the end. The lambda borrows fd, which
  // opened keeps open until seal_asset has returned.
  ContentReader read = [fd](std::string& piece) -> Result<bool, std::string> {
    piece.resize(kAssetChunkBytes);
    std::size_t filled = 0;
    while (filled < piece.size()) {
      const ssize_t got = ::read(fd, piece.data() + filled, piece.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(std::string(kAttachmentUnreadable));
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    piece.resize(filled);
    return filled > 0;
  };
  return seal_asset(epoch_key, board, task_id, "attachment", display_index, name, attachment_media_type(name), read);
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

// Looks only at the text after the last dot, without regard to ASCII case: "Report.PDF" gives
// application/pdf, "a.tar.gz" the general type. The views point at literals, so they stay valid.
std::string_view attachment_media_type(std::string_view filename) {
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = lower_ascii(filename.substr(dot + 1));
  if (extension == "md" || extension == "markdown") return "text/markdown";
  if (extension == "txt" || extension == "log") return "text/plain";
  if (extension == "csv") return "text/csv";
  if (extension == "json") return "application/json";
  if (extension == "pdf") return "application/pdf";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  return "application/octet-stream";
}

// Compares exactly, so a type outside the list, even "image/PNG", gives "image" and a name such as
// "image-1.image".
std::string_view image_extension(std::string_view media_type) {
  if (media_type == "image/png") return "png";
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/webp") return "webp";
  if (media_type == "image/svg+xml") return "svg";
  return "image";
}

Result<EncryptedTaskAsset, std::string> encrypt_task_asset(const Key32& epoch_key, AssetBoard board,
                                                           std::string_view task_id, std::string_view content_kind,
                                                           std::uint64_t display_index, std::string_view filename,
                                                           std::string_view mime_type, std::string_view content) {
  std::size_t offset = 0;
  // offset is held by reference and moves on with each piece: content one byte longer than
  // kAssetChunkBytes gives a full piece and then one of a single byte. Empty content gives none,
  // so the manifest lists no chunks.
  ContentReader read = [content, &offset](std::string& piece) -> Result<bool, std::string> {
    if (offset >= content.size()) return false;
    piece.assign(content.substr(offset, kAssetChunkBytes));
    offset += piece.size();
    return true;
  };
  return seal_asset(epoch_key, board, task_id, content_kind, display_index, filename, mime_type, read);
}

Result<std::vector<EncryptedTaskAsset>, std::string> collect_task_attachments(const Key32& epoch_key, AssetBoard board,
                                                                              std::string_view task_id,
                                                                              std::string_view images_json,
                                                                              std::string_view attachments_json) {
  QZ_TRY(std::vector<std::string> images,
         text_list(images_json, "A task has invalid image data and cannot be encrypted for sharing."));
  QZ_TRY(std::vector<std::string> files,
         text_list(attachments_json, "A task has invalid attachment data and cannot be encrypted for sharing."));
  if (images.size() + files.size() > kMaxTaskAssets) {
    return fail(std::string("A shared task can contain at most 256 encrypted files and images."));
  }
  std::vector<EncryptedTaskAsset> assets;
  assets.reserve(images.size() + files.size());
  for (std::size_t p = 0; p < images.size(); ++p) {
    QZ_TRY(DecodedImage image, decode_image(images[p]));
    // The list holds no names for images, so position 0 with type image/jpeg becomes
    // "image-1.jpg".
    const std::string name = "image-" + std::to_string(p + 1) + "." + std::string(image_extension(image.media_type));
    QZ_TRY(EncryptedTaskAsset asset,
           encrypt_task_asset(epoch_key, board, task_id, "image", p, name, image.media_type, image.content));
    assets.push_back(std::move(asset));
  }
  // Display indexes start again at 0 for files; the content kind, "image" or "attachment",
  // separates the two series.
  for (std::size_t p = 0; p < files.size(); ++p) {
    const std::string& path = files[p];
    // An empty path is caught here as well, since all_of is true for no characters.
    if (std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c) != 0; })) {
      return fail(std::string("A task has an empty attachment reference and cannot be encrypted for sharing."));
    }
    const std::optional<std::string> name = attachment_name(path);
    if (!name) return fail(std::string("A task attachment has an unsafe file name and cannot be shared."));
    QZ_TRY(EncryptedTaskAsset asset, seal_file(epoch_key, board, task_id, p, path, *name));
    assets.push_back(std::move(asset));
  }
  return assets;
}

}  // namespace qz::remote
