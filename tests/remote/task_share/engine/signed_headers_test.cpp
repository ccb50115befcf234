/*
 * Tests how operation and snapshot headers are signed, verified and turned into associated data,
 * and how asset frames are sealed to their place. A signature is made over a header together with
 * the hash of its frame text, so a change to either must make verification fail. Malformed input
 * gives a schema error, which differs from the error for a signature that does not match. The
 * fixture's seed, public key, hash and headers are shared by the tests, which alter copies.
 */
#include "remote/task_share/engine/signed_headers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/crypto_test_support.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/engine/board_fixture.hpp"
#include "remote/task_share/engine/closed_schema.hpp"

namespace qz::remote {
namespace {

// The two kinds of signature fail with different texts, so a test can tell which verifier refused.
constexpr std::string_view kOperationUnverified = "Task-sync-v2 signature verification failed.";
constexpr std::string_view kSnapshotUnverified = "Task-sync-v2 snapshot signature verification failed.";

class SignedHeadersTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and public_key_ is computed from
  // seed_, so the seed must stay above it.
  Key32 seed_ = remote::testing::counting_key(7);
  std::string public_key_ = base64url_encode(ed25519_public_key(seed_));
  std::string hash_ = sha256_base64("frame text");
  // The values are given by position, so their order must follow the header's declaration. The
  // trailing numbers could be swapped without a compile error.
  TaskSyncV2OperationHeader operation_{std::string(remote::testing::kBoard),
                                       remote::testing::uuid(100),
                                       std::string(remote::testing::kDeviceA),
                                       "task.fields.patch",
                                       {remote::testing::asset_id("a")},
                                       5,
                                       1,
                                       1,
                                       2};
  // Its asset list is left empty, so the snapshot tests also cover a header that refers to no
  // asset.
  TaskSyncV2SnapshotHeader snapshot_{std::string(remote::testing::kBoard),
                                     std::string(remote::testing::kDeviceA),
                                     sha256_base64("state"),
                                     {},
                                     3,
                                     1,
                                     1,
                                     2};
};

TEST_F(SignedHeadersTest, SignaturesCoverEverySignedFieldAndTheirLabel) {
  const std::string signature = *sign_task_operation(seed_, operation_, hash_);
  // An Ed25519 signature has 64 bytes. In base64url without padding, 63 of them take 84 characters
  // and the last one takes 2, which makes 86.
  EXPECT_EQ(signature.size(), 86U);
  EXPECT_TRUE(verify_task_operation_signature(public_key_, operation_, hash_, signature).has_value());
  const std::function<void(TaskSyncV2OperationHeader&)> changes[] = {
      [](auto& h) { h.actor_seq = 6; },
      [](auto& h) { h.asset_refs = {remote::testing::asset_id("b")}; },
      [](auto& h) { h.op_class = "task.position.set"; },
      [](auto& h) { h.key_epoch = 2; },
  };
  // Each change is applied to a fresh copy, so a refusal is due to that one field and not to
  // changes piled up from earlier rounds.
  for (const auto& change : changes) {
    TaskSyncV2OperationHeader other = operation_;
    change(other);
    EXPECT_EQ(verify_task_operation_signature(public_key_, other, hash_, signature).error(), kOperationUnverified);
  }
  // The header is untouched here; only the frame hash differs, which shows that the signature
  // binds the ciphertext as well.
  EXPECT_EQ(verify_task_operation_signature(public_key_, operation_, sha256_base64("other"), signature).error(),
            kOperationUnverified);

  const std::string snapshot_signature = *sign_board_snapshot(seed_, snapshot_, hash_);
  EXPECT_TRUE(verify_snapshot_signature(public_key_, snapshot_, hash_, snapshot_signature).has_value());
  // A snapshot that claims a later cursor than the one signed, 4 instead of 3, must not verify.
  TaskSyncV2SnapshotHeader moved = snapshot_;
  moved.high_water = 4;
  EXPECT_EQ(verify_snapshot_signature(public_key_, moved, hash_, snapshot_signature).error(), kSnapshotUnverified);
  // The same bytes under the other label never verify.
  EXPECT_EQ(verify_snapshot_signature(public_key_, snapshot_, hash_, signature).error(), kSnapshotUnverified);
}

TEST_F(SignedHeadersTest, MalformedTextsAreClosedSchemaFailuresBeforeAnyKeyWork) {
  const std::string signature = *sign_task_operation(seed_, operation_, hash_);
  // 63 bytes encode to 84 clean base64url characters, so only the decoded length is wrong.
  const std::string short_signature = base64url_encode(std::string(63, 's'));
  struct Case {
    std::string key, hash, signature;
  };
  // Each row spoils one of the three texts and keeps the other two valid. Added padding is refused
  // as well as added data, so a key or hash has one accepted spelling.
  const Case cases[] = {
      {public_key_, hash_ + "=", signature},
      {public_key_, hash_ + "A", signature},
      {public_key_, hash_, short_signature},
      {public_key_ + "=", hash_, signature},
      {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", hash_, signature},
  };
  for (const Case& c : cases) {
    // Expecting the schema error rather than kOperationUnverified shows that the text was refused
    // for its form, not because the signature failed to match.
    EXPECT_EQ(verify_task_operation_signature(c.key, operation_, c.hash, c.signature).error(), kClosedSchemaError)
        << c.key << " " << c.hash << " " << c.signature;
  }
  // The header's identifiers are checked when signing too, so a signature cannot be made for a
  // header that a verifier would refuse as malformed.
  TaskSyncV2OperationHeader malformed = operation_;
  malformed.op_id = "not-a-uuid";
  EXPECT_EQ(verify_task_operation_signature(public_key_, malformed, hash_, signature).error(), kClosedSchemaError);
  EXPECT_EQ(sign_task_operation(seed_, malformed, hash_).error(), kClosedSchemaError);
}

TEST_F(SignedHeadersTest, AssociatedDataIsTheSigningMapWithoutTheHash) {
  // The hash covers the ciphertext, which does not exist until the frame is sealed. Associated
  // data is needed for that sealing, so it has to be the same map without the hash: 10 of the 11
  // operation members, 9 of the 10 snapshot members.
  json::Object map = *operation_signing_map(operation_, hash_);
  EXPECT_EQ(map.size(), 11U);
  map.erase("ciphertext_sha256");
  EXPECT_EQ(*operation_associated_data(operation_), *encode_canonical_json(json::Value(map)));
  json::Object snapshot_map = *snapshot_signing_map(snapshot_, hash_);
  EXPECT_EQ(snapshot_map.size(), 10U);
  snapshot_map.erase("ciphertext_sha256");
  EXPECT_EQ(*snapshot_associated_data(snapshot_), *encode_canonical_json(json::Value(snapshot_map)));
  // The asset references must appear as a JSON array of strings; this looks for the opening of
  // that array with its first string.
  EXPECT_NE(operation_associated_data(operation_)->find(R"("asset_refs":[")"), std::string::npos);
}

TEST_F(SignedHeadersTest, AssetFramesAreBoundToTheirPlace) {
  const Key32 epoch_key = remote::testing::counting_key(3);
  const std::string source = remote::testing::uuid(900);
  const std::string board(remote::testing::kBoard);
  // Sealing takes the board, a number, the source, the kind and the index as associated data.
  // Opening must be given the same values, and the calls below change one at a time while key and
  // frame stay the same.
  const std::string frame = *seal_asset_frame(epoch_key, board, 1, source, "image", 3, "chunk bytes");
  EXPECT_EQ(open_asset_frame(epoch_key, board, 1, source, "image", 3, frame), "chunk bytes");
  constexpr std::string_view kFailed = "Task-sync ciphertext authentication failed.";
  EXPECT_EQ(open_asset_frame(epoch_key, board, 1, source, "image", 4, frame).error(), kFailed);
  EXPECT_EQ(open_asset_frame(epoch_key, board, 1, remote::testing::uuid(901), "image", 3, frame).error(), kFailed);
  EXPECT_EQ(open_asset_frame(epoch_key, board, 1, source, "attachment", 3, frame).error(), kFailed);
  EXPECT_EQ(open_asset_frame(epoch_key, board, 2, source, "image", 3, frame).error(), kFailed);
  // Kinds are matched exactly, so a capital letter is enough to refuse a known one.
  for (std::string_view kind : {"Image", "file"}) {
    EXPECT_EQ(asset_frame_associated_data(board, 1, source, kind, 0).error(), kClosedSchemaError);
  }
  EXPECT_EQ(asset_frame_associated_data(board, 0, source, "image", 0).error(), kClosedSchemaError);
  EXPECT_EQ(asset_frame_associated_data("0F8FAD5B-D9CB-469F-A165-70867728950E", 1, source, "image", 0).error(),
            kClosedSchemaError);
  // The index is 2^53, one past the largest accepted integer. The next line uses 2^53 - 1 for the
  // other number and passes; it also shows that a manifest goes without an index.
  EXPECT_EQ(asset_frame_associated_data(board, 1, source, "image", 9007199254740992ULL).error(), kClosedSchemaError);
  EXPECT_TRUE(asset_frame_associated_data(board, 9007199254740991ULL, source, "manifest", std::nullopt).has_value());
}

}  // namespace
}  // namespace qz::remote
