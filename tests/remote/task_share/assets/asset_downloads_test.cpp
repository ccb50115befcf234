// The receiving side of one shared file, fed by a cloud that answers with
// pieces that do not add up: every piece is proved before it is kept, the
// content is held to the length its manifest declares, and a download that
// fails leaves no file in the asset store.

#include "remote/task_share/assets/asset_downloads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../crypto/crypto_test_support.hpp"
#include "../membership/board_devices.hpp"
#include "core/json/json.hpp"
#include "remote/task_share/assets/asset_wires.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "support/text_file.hpp"

namespace qz::remote {
namespace asset_downloads_test {

constexpr char kBoard[] = "0b0a0d00-0000-4000-8000-000000000001";
constexpr char kTask[] = "7a5c0000-0000-4000-8000-000000000001";
constexpr char kContent[] = "the notes of a shared task";

struct ServedAsset {
  TaskSyncV2AssetManifestWire manifest;
  TaskSyncV2AssetChunkWire chunk;
};

struct AssetDownloadsTest : ::testing::Test {
  // One single-chunk file sealed as its owner would, with the manifest
  // declaring `length_change` bytes more (or fewer) than the content holds.
  ServedAsset sealed_asset(std::int64_t length_change = 0, std::string_view mime_type = "text/plain") {
    auto asset = encrypt_task_asset(key, {kBoard, 1}, kTask, "attachment", 0, "notes.txt", mime_type, kContent);
    EXPECT_TRUE(asset.has_value()) << asset.error();
    auto manifest = open_asset_manifest(key, kBoard, 1, asset->manifest_ciphertext).value();
    manifest.content_length =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(manifest.content_length) + length_change);
    const std::string frame = seal_asset_manifest(key, manifest).value();
    const std::string id = sha256_base64(frame);
    const std::string chunk = asset->chunk_ciphertexts.at(0);
    return {{id, frame, id, 1}, {id, 0, chunk, sha256_base64(chunk)}};
  }

  Result<std::map<std::string, DownloadedTaskMedia>, std::string> download(const ServedAsset& served) {
    const std::string base = std::string("/v1/task-shares/") + kBoard + "/v2/assets/" + served.manifest.asset_id;
    board.cloud.script(base + "/manifest", 200, json::encode_text(served.manifest));
    board.cloud.script(base + "/chunks/0", 200, json::encode_text(served.chunk));
    TaskSyncV2Projection task;
    task.id = kTask;
    task.shared_assets = {{served.manifest.asset_id, 1}};
    const CloudCall call{cloud::cloud_endpoints(board.cloud.base_url(), board.cloud.web_host()).value(), "token"};
    const AssetDownloadTarget target{kBoard, 1, 1, "de51ce00-0000-4000-8000-000000000001", root()};
    return board.run(fetch_shared_task_assets(call, target, key, {task}));
  }

  [[nodiscard]] std::filesystem::path root() const { return board.dir.path() / "shared-task-assets" / "v2"; }
  [[nodiscard]] bool store_is_empty() const {
    if (!std::filesystem::exists(root())) return true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
      if (entry.is_regular_file()) return false;
    }
    return true;
  }

  testing::BoardCloud board;
  Key32 key = testing::counting_key(7);
};

// An asset is kept before its task and kind are compared: one sealed for
// another task is downloaded whole, its file stays, and the call fails.
TEST_F(AssetDownloadsTest, AnAssetOfAnotherTaskIsStoredBeforeItIsRefused) {
  auto asset = encrypt_task_asset(key, {kBoard, 1}, "7a5c0000-0000-4000-8000-000000000002", "attachment", 0,
                                  "notes.txt", "text/plain", kContent);
  ASSERT_TRUE(asset.has_value()) << asset.error();
  const std::string& chunk = asset->chunk_ciphertexts.at(0);
  const ServedAsset served{{asset->asset_id, asset->manifest_ciphertext, asset->asset_id, 1},
                           {asset->asset_id, 0, chunk, sha256_base64(chunk)}};
  auto downloaded = download(served);
  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error(), "A shared task asset is bound to a different task.");
  EXPECT_FALSE(store_is_empty());
}

TEST_F(AssetDownloadsTest, APieceThatDoesNotAddUpStoresNothing) {
  const struct {
    const char* name;
    std::int64_t length_change;
    std::function<void(ServedAsset&)> edit;
    std::string message;
  } cases[] = {
      {"chunk under another ordinal", 0, [](ServedAsset& s) { s.chunk.chunk_ordinal = 1; },
       "Quillarbor Cloud returned an invalid encrypted task asset chunk."},
      {"chunk of another asset", 0, [](ServedAsset& s) { s.chunk.asset_id = s.chunk.ciphertext_sha256; },
       "Quillarbor Cloud returned an invalid encrypted task asset chunk."},
      {"one byte over the declared length", -1, [](ServedAsset&) {},
       "A decrypted shared task asset exceeds its declared length."},
      {"one byte short of the declared length", 1, [](ServedAsset&) {},
       "A downloaded shared task asset did not match its encrypted manifest."},
      {"manifest under another id", 0,
       [](ServedAsset& s) { s.manifest.manifest_ciphertext_sha256 = s.chunk.ciphertext_sha256; },
       "Quillarbor Cloud returned an invalid encrypted task asset manifest."},
  };
  for (const auto& c : cases) {
    ServedAsset served = sealed_asset(c.length_change);
    c.edit(served);
    auto downloaded = download(served);
    ASSERT_FALSE(downloaded.has_value()) << c.name;
    EXPECT_EQ(downloaded.error(), c.message) << c.name;
    EXPECT_TRUE(store_is_empty()) << c.name;
  }

  // The same asset served whole is kept as a private file.
  auto downloaded = download(sealed_asset());
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  const auto files = json::decode_text<std::vector<std::string>>(downloaded->at(kTask).attachments).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::path(files[0]).filename(), "notes.txt");
  EXPECT_FALSE(store_is_empty());
}

// A file's media type is the sender's text: any type of one slash and no
// parameters is taken, and one that could carry parameters or control
// characters fails the manifest.
TEST_F(AssetDownloadsTest, AFilesMediaTypeIsCheckedBeforeAnyChunk) {
  for (const std::string_view type : {"x/", "application/vnd.\u00fc+json"}) {
    auto downloaded = download(sealed_asset(0, type));
    ASSERT_TRUE(downloaded.has_value()) << type << ": " << downloaded.error();
    const auto files = json::decode_text<std::vector<std::string>>(downloaded->at(kTask).attachments).value();
    ASSERT_EQ(files.size(), 1u) << type;
    EXPECT_EQ(qz::testing::read_text_file(files[0]), kContent) << type;
  }
  std::filesystem::remove_all(root());
  for (const std::string_view type : {"", "notes", "text/plain;charset=utf-8", "text/a,b", "text/plain\x7f"}) {
    auto downloaded = download(sealed_asset(0, type));
    ASSERT_FALSE(downloaded.has_value()) << type;
    EXPECT_EQ(downloaded.error(), "The decrypted task asset manifest is invalid.") << type;
    EXPECT_TRUE(store_is_empty()) << type;
  }
}

}  // namespace asset_downloads_test
}  // namespace qz::remote
