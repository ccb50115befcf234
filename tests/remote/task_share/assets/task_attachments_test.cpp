// A task's images and files sealed as encrypted assets: the idempotency keys
// of their upload steps, the refusals of what cannot be shared (each before
// anything is sealed or sent), the chunking, and the manifest each asset
// opens to; and the names downloaded files are stored under.

#include "remote/task_share/assets/task_attachments.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base64.hpp"
#include "core/json/json.hpp"
#include "remote/task_share/assets/asset_idempotency.hpp"
#include "remote/task_share/assets/asset_store.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::remote {
namespace task_attachments_test {

constexpr char kBoard[] = "5f0e8a52-6c1b-4f3e-9d2a-7b8c9d0e1f2a";
constexpr char kTask[] = "00000001-0000-4000-8000-000000000000";

// Gives the bytes 7, 8, up to 38, the same on each call, so the helpers that seal and open can
// call it separately and still agree on the key.
Key32 epoch_key() {
  Key32 key;
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<unsigned char>(i + 7);
  return key;
}

std::string images_of(const std::vector<std::string>& urls) { return json::encode_text(urls); }

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// caller links to, resizes or collects the file.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(AssetIdempotencyKeys, AreTheVersionFourUuidOfTheStepText) {
  // The expected ids are fixed literals, so a change in the derivation shows here even if it stays
  // consistent with itself. The third group starts with the version digit 4, as in 403d, and the
  // fourth with a variant digit, as in b7a7.
  EXPECT_EQ(derive_idempotency_key("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU", "direct-create-stage-finalize"),
            "ddcee22e-813e-403d-b7a7-76ee881cd0d5");
  EXPECT_EQ(derive_idempotency_key("abc", "rotation-stage-finalize"), "57b53368-677a-4f92-8c69-6c536346a4bb");
  // A chunk's ordinal is part of its step.
  EXPECT_NE(derive_idempotency_key("abc", "chunk", 0), derive_idempotency_key("abc", "chunk", 1));
  // Repeating a step gives the same key, so the derivation can hold nothing random or time-based.
  EXPECT_EQ(derive_idempotency_key("abc", "chunk", 3), derive_idempotency_key("abc", "chunk", 3));
}

struct TaskAttachmentsTest : ::testing::Test {
  Result<std::vector<EncryptedTaskAsset>, std::string> collect(const std::string& images,
                                                               const std::string& attachments = "[]") {
    // Seals for kBoard at epoch 3. Whatever opens the result has to pass the same board, epoch and
    // key, as open_content and the manifest checks below do.
    return collect_task_attachments(epoch_key(), {kBoard, 3}, kTask, images, attachments);
  }
  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = dir.path() / name;
    write_file(path, content);
    return path;
  }
  // The whole content of an asset, opened chunk by chunk with its manifest.
  std::string open_content(const EncryptedTaskAsset& asset, const TaskSyncV2AssetManifest& manifest) {
    // The source id and content kind come from the manifest, so that has to be opened first. Each
    // frame is opened with its own position as ordinal, and an asset without chunks gives an empty
    // string.
    std::string content;
    for (std::size_t i = 0; i < asset.chunk_ciphertexts.size(); ++i) {
      content += open_asset_frame(epoch_key(), kBoard, 3, manifest.source_id, manifest.content_kind, i,
                                  asset.chunk_ciphertexts[i])
                     .value();
    }
    return content;
  }

  qz::testing::ScopedTempDir dir;
};

TEST_F(TaskAttachmentsTest, EachItemBecomesAnAssetAddressedByItsSealedManifest) {
  // One byte past 196,000 is enough to need a second chunk, so this file exercises the split and
  // the joining again.
  const std::string big(196'001, 'x');
  const auto notes = file("README.MD", big);
  const auto archive = file("archive.tar.gz", "");
  const auto attachments = json::encode_text(std::vector<std::string>{notes.string(), archive.string()});
  auto assets =
      collect(images_of({"data:image/png;base64,", "data:image/PNG;base64," + base64_encode("abc")}), attachments);
  ASSERT_TRUE(assets.has_value()) << assets.error();
  ASSERT_EQ(assets->size(), 4u);
  struct Expected {
    std::string kind, name, type;
    std::uint64_t index, length;
    std::size_t chunks;
  };
  // Images come before attachments, and the display index starts again at 0 for each kind. The
  // media type keeps its spelling: image/PNG is accepted but gets the extension "image" instead of
  // "png". A file's extension is matched without regard to case, so README.MD is text/markdown,
  // while archive.tar.gz falls back to application/octet-stream. An image URL with nothing after
  // the comma is still an asset, of length 0 and with no chunks.
  const Expected expected[] = {{"image", "image-1.png", "image/png", 0, 0, 0},
                               {"image", "image-2.image", "image/PNG", 1, 3, 1},
                               {"attachment", "README.MD", "text/markdown", 0, 196'001, 2},
                               {"attachment", "archive.tar.gz", "application/octet-stream", 1, 0, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    const EncryptedTaskAsset& asset = (*assets)[i];
    EXPECT_EQ(asset.asset_id, sha256_base64(asset.manifest_ciphertext));
    EXPECT_EQ(asset.key_epoch, 3u);
    auto manifest = open_asset_manifest(epoch_key(), kBoard, 3, asset.manifest_ciphertext);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->content_kind, expected[i].kind);
    EXPECT_EQ(manifest->filename, expected[i].name);
    EXPECT_EQ(manifest->mime_type, expected[i].type);
    EXPECT_EQ(manifest->display_index, expected[i].index);
    EXPECT_EQ(manifest->content_length, expected[i].length);
    EXPECT_EQ(manifest->task_id, kTask);
    ASSERT_EQ(asset.chunk_ciphertexts.size(), expected[i].chunks);
    for (std::size_t c = 0; c < asset.chunk_ciphertexts.size(); ++c) {
      // Chunk digests cover the ciphertext, so a chunk can be checked without the key;
      // content_sha256 below covers the joined plaintext.
      EXPECT_EQ(manifest->chunks[c].ciphertext_sha256, sha256_base64(asset.chunk_ciphertexts[c]));
    }
    const std::string content = open_content(asset, *manifest);
    EXPECT_EQ(content.size(), expected[i].length);
    EXPECT_EQ(manifest->content_sha256, sha256_base64(content));
  }
  // The loop compares content only with its own manifest; this compares the two-chunk file with
  // the bytes that were written.
  EXPECT_EQ(
      open_content((*assets)[2], open_asset_manifest(epoch_key(), kBoard, 3, (*assets)[2].manifest_ciphertext).value()),
      big);
  // Sealed again, the same task gives new sources and so new ids.
  auto again = collect(images_of({"data:image/png;base64,"}));
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->front().asset_id, assets->front().asset_id);
}

TEST_F(TaskAttachmentsTest, WhatCannotBeSharedIsRefusedWithItsText) {
  const auto folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  const auto target = file("target.txt", "content");
  std::filesystem::create_symlink(target, dir.path() / "link.txt");
  std::filesystem::create_symlink(folder, dir.path() / "folder-link");
  std::filesystem::create_symlink(dir.path() / "gone.txt", dir.path() / "dangling.txt");
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // collector that opened the link that way would hang instead of refusing.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "pipe", dir.path() / "pipe-link");
  // One byte more than a manifest's chunks can hold, refused before a read.
  const auto beyond = dir.path() / "beyond.bin";
  write_file(beyond, "");
  // Growing the file with truncate sets its size without writing the data.
  ASSERT_EQ(::truncate(beyond.c_str(), static_cast<off_t>(kMaxAssetChunks * kAssetChunkBytes + 1)), 0);
  std::vector<std::string> many(200, "data:image/png;base64,");
  auto files = [](std::vector<std::string> paths) { return json::encode_text(paths); };
  // Each case differs from accepted input in one respect. 200 images and 57 files make 257, and
  // the paths do not exist, yet the count message is expected, so the count is checked before a
  // path is opened. The "image/" part must be lower case, although image/PNG passes in the test
  // above. YWJjZA is "abcd" without its "==" padding, so missing padding is refused. Links are
  // followed, and one ending at a folder, a pipe or nothing gives the same text as a missing file.
  const struct {
    std::string images, attachments, text;
  } cases[] = {
      {"{}", "[]", "A task has invalid image data and cannot be encrypted for sharing."},
      {"[]", "[1]", "A task has invalid attachment data and cannot be encrypted for sharing."},
      {images_of(many), files(std::vector<std::string>(57, "/missing")),
       "A shared task can contain at most 256 encrypted files and images."},
      {images_of({"data:image/png,AAAA"}), "[]",
       "A task image is not a valid data URL and cannot be encrypted for sharing."},
      {images_of({"data:text/plain;base64,AAAA"}), "[]",
       "A task image has an invalid media type and cannot be encrypted for sharing."},
      {images_of({"data:IMAGE/PNG;base64,AAAA"}), "[]",
       "A task image has an invalid media type and cannot be encrypted for sharing."},
      {images_of({"data:image/png;base64,YWJjZA"}), "[]",
       "A task image has invalid base64 data and cannot be encrypted for sharing."},
      {"[]", files({"  "}), "A task has an empty attachment reference and cannot be encrypted for sharing."},
      {"[]", files({"/tmp/.."}), "A task attachment has an unsafe file name and cannot be shared."},
      {"[]", files({(dir.path() / "missing.txt").string()}), std::string(kAttachmentUnreadable)},
      {"[]", files({folder.string()}), std::string(kAttachmentUnreadable)},
      {"[]", files({(dir.path() / "folder-link").string()}), std::string(kAttachmentUnreadable)},
      {"[]", files({(dir.path() / "dangling.txt").string()}), std::string(kAttachmentUnreadable)},
      {"[]", files({(dir.path() / "pipe-link").string()}), std::string(kAttachmentUnreadable)},
      {"[]", files({beyond.string()}), "Task-sync-v2 plaintext does not satisfy the closed collaboration schema."},
  };
  for (const auto& c : cases) {
    auto refused = collect(c.images, c.attachments);
    // The image list is cut to 80 characters because the one with 200 URLs would swamp the failure
    // message.
    ASSERT_FALSE(refused.has_value()) << c.images.substr(0, 80) << " " << c.attachments;
    EXPECT_EQ(refused.error(), c.text) << c.images.substr(0, 80) << " " << c.attachments;
  }
  // 200 images and 56 files are within the limit; a link to a file is the file.
  auto within = collect(images_of(many), files(std::vector<std::string>(56, (dir.path() / "link.txt").string())));
  ASSERT_TRUE(within.has_value()) << within.error();
  // Repeated inputs are not merged: one URL given 200 times and one path given 56 times make 256
  // separate assets.
  EXPECT_EQ(within->size(), 256u);
}

TEST(DownloadedAttachmentNames, KeepOnlyPlainCharacters) {
  const std::string id = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";
  // Only the part after the last slash is kept. Characters outside the plain set become one
  // underscore each, not one per byte: the two-byte \xc3\xa9 gives a single "_". A control
  // character, a backslash, invalid UTF-8 or a length of 256 discards the whole name for
  // "attachment". A name of just spaces and dots gets the asset id appended as well.
  const std::pair<std::string, std::string> cases[] = {
      {"notes.md", "notes.md"},
      {"dir/inner name.txt", "inner name.txt"},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "r_sum_.pdf"},
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"", "attachment"},
      {"..", "attachment"},
      {"bad\x01name", "attachment"},
      {"back\\slash", "attachment"},
      {std::string(256, 'a'), "attachment"},
      {" . ", "attachment-" + id},
      {"\xff", "attachment"},
  };
  for (const auto& [name, stored] : cases) EXPECT_EQ(sanitised_attachment_name(name, id), stored) << name;
}

TEST(AssetDownloadFiles, AreOnlyInPlaceOnceCommitted) {
  qz::testing::ScopedTempDir dir;
  // Neither "board" nor "asset" exists yet, so begin has to create both folders.
  const auto target = dir.path() / "board" / "asset" / "notes.md";
  {
    // The block ends without a commit, so the destructor has to remove the half-written content.
    auto abandoned = AssetDownloadFile::begin(target);
    ASSERT_TRUE(abandoned.has_value()) << abandoned.error();
    ASSERT_TRUE(abandoned->append("half").has_value());
  }
  // is_empty throws for a missing path, so this also shows that the folder outlives the abandoned
  // download.
  EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
  // The same target can be begun again after an abandoned attempt, and appended pieces are joined
  // in call order.
  auto file = AssetDownloadFile::begin(target);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->append("whole ").has_value());
  ASSERT_TRUE(file->append("content").has_value());
  ASSERT_EQ(file->commit().value(), target);
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // The mask drops the file type but keeps the permission, set-id and sticky bits, so an extra bit
  // of those would fail the comparison too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  std::ifstream stored(target, std::ios::binary);
  // Stream buffer iterators take raw characters without skipping whitespace, so the space between
  // the two appended pieces is compared as well.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "whole content");
}

}  // namespace task_attachments_test
}  // namespace qz::remote
