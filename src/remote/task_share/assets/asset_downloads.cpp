/*
 * Fetches the encrypted assets of a board's live tasks and turns each into a reference: a data URL
 * or the path of a stored file. fetch_shared_task_assets walks the tasks in id order; for each
 * asset AssetFetcher gets and proves the manifest, then keep_asset picks a sink and has the
 * fetcher stream the chunks into it. The manifest must come first, since the chunks are checked
 * against its hashes, length and digest. Requests run one after another, and the first failure
 * ends the whole call.
 */
#include "remote/task_share/assets/asset_downloads.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "core/base64.hpp"
#include "core/json/json.hpp"
#include "core/utf8.hpp"
#include "remote/task_share/assets/asset_store.hpp"
#include "remote/task_share/assets/asset_wires.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"

namespace qz::remote {
namespace {

// 2^53 - 1: up to here a double holds every whole number exactly. A chunk count or ordinal above
// it is refused before it is compared with anything.
constexpr std::uint64_t kLargestCount = 9007199254740991ULL;
constexpr std::string_view kManifestInvalid = "Quillarbor Cloud returned an invalid encrypted task asset manifest.";
constexpr std::string_view kChunkInvalid = "Quillarbor Cloud returned an invalid encrypted task asset chunk.";
constexpr std::string_view kContentMismatch = "A downloaded shared task asset did not match its encrypted manifest.";
constexpr std::string_view kOverLength = "A decrypted shared task asset exceeds its declared length.";

// A media type that could carry parameters or break a header or data URL
// (a comma, a semicolon, a control character) is refused with the manifest.
bool valid_media_type(std::string_view type) {
  if (type.empty() || type.size() > 512 || type.find('/') == std::string_view::npos) return false;
  return std::none_of(type.begin(), type.end(), [](char c) {
    // Without the cast, a platform with signed char would see bytes above 127 as negative, and the
    // test below 32 would refuse them as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127 || c == ',' || c == ';';
  });
}

// Only bitmap types a browser renders without running anything go inline.
bool shown_inline(std::string_view type) {
  return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
}

// An asset already fetched and kept, with the two keys that decide its place in the task's list.
struct KeptAsset {
  std::uint64_t display_index = 0;
  std::string asset_id;
  std::string reference;
};

// Orders by display index, then asset id, so the list does not depend on the order of the
// descriptors: (2, a), (1, c), (1, b) comes out as b, c, a.
std::vector<std::string> ordered_references(std::vector<KeptAsset> kept) {
  std::stable_sort(kept.begin(), kept.end(), [](const KeptAsset& a, const KeptAsset& b) {
    return std::tie(a.display_index, a.asset_id) < std::tie(b.display_index, b.asset_id);
  });
  std::vector<std::string> references;
  references.reserve(kept.size());
  for (KeptAsset& asset : kept) references.push_back(std::move(asset.reference));
  return references;
}

// Holds references to the call, the target and the key, so all three must outlive every awaited
// request. One fetcher serves all assets of a call, as nothing in it changes after construction.
class AssetFetcher {
 public:
  AssetFetcher(const CloudCall& call, const AssetDownloadTarget& target, const Key32& epoch_key)
      : call_(call), target_(target), epoch_key_(epoch_key) {
    query_ = "?device_id=" + target.device_id +
             "&membership_generation=" + std::to_string(target.membership_generation) +
             "&key_epoch=" + std::to_string(target.key_epoch);
  }

  // The asset's manifest, proved against its id and opened.
  boost::asio::awaitable<Result<TaskSyncV2AssetManifest, std::string>> manifest(const std::string& asset_id) {
    QZ_CO_TRY(TaskSyncV2AssetManifestWire reply,
              co_await task_sync_call<TaskSyncV2AssetManifestWire>(
                  call_.endpoints, "GET", base(asset_id) + "/manifest" + query_, call_.access_token));
    if (reply.chunk_count > kLargestCount) {
      co_return fail(std::string("Quillarbor Cloud returned an invalid task asset chunk count."));
    }
    // Only the success of these two parses matters; their values are dropped. A malformed frame or
    // hash thus fails with its own message before the digests are compared.
    QZ_CO_TRY_VOID(parse_task_sync_frame(reply.manifest_ciphertext, TaskSyncFrameKind::kData));
    QZ_CO_TRY_VOID(decode_key_32(reply.manifest_ciphertext_sha256, "asset manifest ciphertext hash"));
    const std::string digest = sha256_base64(reply.manifest_ciphertext);
    // The asset id is itself the digest of the manifest's ciphertext, so a different manifest
    // served under this id cannot match. The hash the reply states must agree as well.
    if (reply.asset_id != asset_id || digest != reply.manifest_ciphertext_sha256 || digest != asset_id) {
      co_return fail(std::string(kManifestInvalid));
    }
    QZ_CO_TRY(TaskSyncV2AssetManifest manifest,
              open_asset_manifest(epoch_key_, target_.board, epoch(), reply.manifest_ciphertext));
    // The reply's chunk count lies outside the hashed ciphertext, so it is held against the number
    // of chunks in the opened manifest.
    if (manifest.chunks.size() != reply.chunk_count || !valid_media_type(manifest.mime_type)) {
      co_return fail(std::string("The decrypted task asset manifest is invalid."));
    }
    co_return manifest;
  }

  // Every chunk of the manifest, proved and opened, handed to `sink` in
  // order; the content's length and digest checked at the end.
  template <class Sink>
  boost::asio::awaitable<Result<void, std::string>> chunks(const std::string& asset_id,
                                                           const TaskSyncV2AssetManifest& manifest, Sink& sink) {
    crypto::Sha256Stream content_hash;
    std::uint64_t kept = 0;
    for (const TaskSyncV2AssetChunk& entry : manifest.chunks) {
      QZ_CO_TRY(TaskSyncV2AssetChunkWire reply,
                co_await task_sync_call<TaskSyncV2AssetChunkWire>(
                    call_.endpoints, "GET", base(asset_id) + "/chunks/" + std::to_string(entry.ordinal) + query_,
                    call_.access_token));
      if (reply.chunk_ordinal > kLargestCount) {
        co_return fail(std::string("Quillarbor Cloud returned an invalid task asset chunk ordinal."));
      }
      QZ_CO_TRY_VOID(parse_task_sync_frame(reply.ciphertext, TaskSyncFrameKind::kData));
      QZ_CO_TRY_VOID(decode_key_32(reply.ciphertext_sha256, "asset chunk ciphertext hash"));
      // The hash computed here must equal the reply's, and the reply's must equal the manifest
      // entry's, which ties the received bytes to the manifest. The ordinal check refuses a chunk
      // sent for another position.
      if (reply.asset_id != asset_id || reply.chunk_ordinal != entry.ordinal ||
          reply.ciphertext_sha256 != entry.ciphertext_sha256 ||
          sha256_base64(reply.ciphertext) != reply.ciphertext_sha256) {
        co_return fail(std::string(kChunkInvalid));
      }
      QZ_CO_TRY(std::string plaintext, open_asset_frame(epoch_key_, target_.board, epoch(), manifest.source_id,
                                                        manifest.content_kind, entry.ordinal, reply.ciphertext));
      // kept never exceeds content_length, so the subtraction cannot wrap, while adding the sizes
      // first could. With a length of 10 and 8 bytes kept, a piece of 3 is refused because only 2
      // remain.
      if (plaintext.size() > manifest.content_length - kept) co_return fail(std::string(kOverLength));
      kept += plaintext.size();
      // Hashed before the sink gets it, because the next step moves the plaintext away.
      content_hash.update(plaintext);
      QZ_CO_TRY_VOID(co_await sink.take(std::move(plaintext)));
    }
    // Catches content that ends short; a manifest without chunks passes only with length 0 and the
    // digest of empty content. The sink already holds the pieces by now, so a caller must not use
    // them when this fails.
    if (kept != manifest.content_length || finish_sha256_base64(content_hash) != manifest.content_sha256) {
      co_return fail(std::string(kContentMismatch));
    }
    co_return Result<void, std::string>{};
  }

 private:
  [[nodiscard]] std::string base(const std::string& asset_id) const {
    return "/v1/task-shares/" + target_.board + "/v2/assets/" + asset_id;
  }
  // The cast keeps the value because fetch_shared_task_assets refuses a negative epoch before it
  // asks for a manifest.
  [[nodiscard]] std::uint64_t epoch() const { return static_cast<std::uint64_t>(target_.key_epoch); }

  const CloudCall& call_;
  const AssetDownloadTarget& target_;
  const Key32& epoch_key_;
  std::string query_;
};

struct MemorySink {
  std::string content;
  boost::asio::awaitable<Result<void, std::string>> take(std::string piece) {
    content += piece;
    co_return Result<void, std::string>{};
  }
};

// Does not own the file; keep_asset holds it in its own frame until the chunks are done.
struct FileSink {
  AssetDownloadFile* file;
  boost::asio::awaitable<Result<void, std::string>> take(std::string piece) {
    // The piece moves into the closure, so it lives as long as the write needs it. The write is
    // awaited before the next chunk is requested, which keeps the pieces in manifest order.
    auto write = [file = file, piece = std::move(piece)] { return file->append(piece); };
    co_return co_await blocking_step(std::move(write));
  }
};

// The reference of one asset: a data URL, or the path of its stored file.
boost::asio::awaitable<Result<std::string, std::string>> keep_asset(AssetFetcher& fetcher,
                                                                    const AssetDownloadTarget& target,
                                                                    const std::string& asset_id,
                                                                    const TaskSyncV2AssetManifest& manifest) {
  // Both conditions count: a PNG whose kind is attachment goes to a file, and so does an image of
  // a type outside the inline list.
  if (manifest.content_kind == "image" && shown_inline(manifest.mime_type)) {
    MemorySink sink;
    QZ_CO_TRY_VOID(co_await fetcher.chunks(asset_id, manifest, sink));
    co_return "data:" + manifest.mime_type + ";base64," + base64_encode(sink.content);
  }
  QZ_CO_TRY_VOID(decode_key_32(asset_id, "asset id"));
  // Only assets kept as files need the root, so inline images succeed without one.
  if (target.root.empty()) {
    co_return fail(std::string("Quillarbor could not locate its local data directory for a shared attachment."));
  }
  const std::filesystem::path path =
      stored_asset_path(target.root, target.board, asset_id, sanitised_attachment_name(manifest.filename, asset_id));
  // Downloaded and written again even when the same content is stored: a
  // file changed or removed here since is put right by the next sync.
  auto begin = [path] { return AssetDownloadFile::begin(path); };
  QZ_CO_TRY(AssetDownloadFile file, co_await blocking_step(std::move(begin)));
  FileSink sink{&file};
  QZ_CO_TRY_VOID(co_await fetcher.chunks(asset_id, manifest, sink));
  // Reached only after chunks() has proved the length and digest; on any earlier failure the
  // function returns without committing. Capturing by reference holds because the step is awaited
  // while this frame, and the file in it, is alive.
  auto commit = [&file] { return file.commit(); };
  QZ_CO_TRY(std::filesystem::path stored, co_await blocking_step(std::move(commit)));
  auto text = stored.string();
  // The path ends up as a string in the task's JSON list, which needs valid UTF-8.
  if (!is_valid_utf8(text)) co_return fail(std::string("The local shared attachment path is not valid text."));
  co_return text;
}

}  // namespace

boost::asio::awaitable<Result<std::map<std::string, DownloadedTaskMedia>, std::string>> fetch_shared_task_assets(
    const CloudCall& call, const AssetDownloadTarget& target, const Key32& epoch_key,
    std::vector<TaskSyncV2Projection> tasks) {
  // Sorting by id makes the order of requests, and so which failure is reported first, independent
  // of the order the caller passed. The tasks are taken by value, so the caller's list stays as it
  // was.
  std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  AssetFetcher fetcher(call, target, epoch_key);
  std::map<std::string, DownloadedTaskMedia> media;
  for (const TaskSyncV2Projection& task : tasks) {
    // A deleted task gets no entry in the result, and its assets are not requested.
    if (task.tombstone) continue;
    std::vector<KeptAsset> images;
    std::vector<KeptAsset> attachments;
    std::vector<KeptAsset> image_files;
    for (const TaskSyncV2AssetDescriptor& descriptor : task.shared_assets) {
      // Checked per asset, so a board whose live tasks have no assets succeeds whatever its
      // generation and epoch are.
      if (target.membership_generation < 0) {
        co_return fail(std::string("The local shared-board generation is invalid."));
      }
      if (target.key_epoch < 0) co_return fail(std::string("The local shared-board key epoch is invalid."));
      // The call has the key of one epoch only, so an asset of another epoch is refused before any
      // request. The negative check above must come first: -1 would turn into a huge unsigned
      // number here.
      if (descriptor.key_epoch != static_cast<std::uint64_t>(target.key_epoch)) {
        co_return fail(std::string("A shared task asset belongs to a retired board key epoch."));
      }
      // The id is checked before it becomes part of a request path.
      QZ_CO_TRY_VOID(check_asset_reference_list({descriptor.asset_id}));
      QZ_CO_TRY(TaskSyncV2AssetManifest manifest, co_await fetcher.manifest(descriptor.asset_id));
      if (manifest.content_kind == "image" &&
          (manifest.mime_type.size() < 6 || !manifest.mime_type.starts_with("image/"))) {
        co_return fail(std::string("A shared task image has an invalid media type."));
      }
      QZ_CO_TRY(std::string reference, co_await keep_asset(fetcher, target, descriptor.asset_id, manifest));
      // Only once the asset is kept: a file an asset of another task or of
      // an unknown kind brought stays where it was stored.
      if (manifest.task_id != task.id) co_return fail(std::string("A shared task asset is bound to a different task."));
      if (manifest.content_kind != "image" && manifest.content_kind != "attachment") {
        co_return fail(std::string("A shared task asset has an unsupported content kind."));
      }
      KeptAsset kept{manifest.display_index, descriptor.asset_id, std::move(reference)};
      // An image outside the inline types, such as image/svg+xml, is kept apart here so that it
      // can be listed after the attachments.
      if (manifest.content_kind == "attachment") {
        attachments.push_back(std::move(kept));
      } else if (shown_inline(manifest.mime_type)) {
        images.push_back(std::move(kept));
      } else {
        image_files.push_back(std::move(kept));
      }
    }
    DownloadedTaskMedia entry;
    entry.images = json::encode_text(ordered_references(std::move(images)));
    std::vector<std::string> files = ordered_references(std::move(attachments));
    // Each group is ordered on its own and image files follow all attachments: an attachment with
    // display index 5 still comes before an image file with index 0.
    for (std::string& path : ordered_references(std::move(image_files))) files.push_back(std::move(path));
    entry.attachments = json::encode_text(files);
    // A live task without assets gets an entry too, with empty lists. Should an id occur twice,
    // emplace keeps the entry stored first.
    media.emplace(task.id, std::move(entry));
  }
  co_return media;
}

}  // namespace qz::remote
