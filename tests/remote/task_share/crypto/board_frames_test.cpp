#include "remote/task_share/crypto/board_frames.hpp"

#include <gtest/gtest.h>

#include "remote/task_share/crypto/crypto_test_support.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"

namespace qz::remote {
namespace {

constexpr auto kData = TaskSyncFrameKind::kData;
constexpr char kBoard[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kFailed = "Task-sync ciphertext authentication failed.";

// The frame key of epoch 1 of the board whose project root is 00 01 .. 1f,
// worked out apart from this code: HKDF-SHA-256 over the epoch key with the
// same salt and info the epoch key itself is derived with.
constexpr char kFrameKeyOfEpochOne[] = "41ed169fa094887bfb0ebadfc988f05aad76f374cbd1e522d5664ba8e76b53ce";

// Frames sealed under the epoch's frame key, as every device now seals them,
// and under the epoch key itself, as desktops sealed them before, both open;
// what this desktop seals opens under the frame key alone.
TEST(BoardFrames, SealedUnderTheFrameKeyAndOpenedUnderEitherKey) {
  const Key32 epoch_key = *derive_board_epoch_key(testing::counting_key(0), kBoard, 1);
  const Key32 frame_key = testing::key_from_hex(kFrameKeyOfEpochOne);
  ASSERT_EQ(derive_epoch_frame_key(epoch_key, kBoard, 1), frame_key);

  const std::string under_frame_key = *seal_task_sync_frame_random_nonce(frame_key, "header", "as sealed now", kData);
  const std::string under_epoch_key = *seal_task_sync_frame_random_nonce(epoch_key, "header", "as sealed before", kData);
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 1, "header", under_frame_key, kData), "as sealed now");
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 1, "header", under_epoch_key, kData), "as sealed before");

  const std::string sealed = *seal_board_frame(epoch_key, kBoard, 1, "header", "mine", TaskSyncFrameKind::kSnapshot);
  EXPECT_EQ(open_task_sync_frame(frame_key, "header", sealed, TaskSyncFrameKind::kSnapshot), "mine");
  EXPECT_EQ(open_task_sync_frame(epoch_key, "header", sealed, TaskSyncFrameKind::kSnapshot).error(), kFailed);
}

// The second key widens nothing: other associated data, another epoch or
// board, or a key of neither still fails, and a malformed frame fails as it
// is, before any key is tried.
TEST(BoardFrames, WhatNeitherKeyOpensStaysRefused) {
  const Key32 epoch_key = testing::counting_key(7);
  const std::string frame = *seal_board_frame(epoch_key, kBoard, 2, "header", "text", kData);
  const std::string old_frame = *seal_task_sync_frame_random_nonce(epoch_key, "header", "text", kData);
  const std::string stranger = *seal_task_sync_frame_random_nonce(testing::counting_key(8), "header", "text", kData);
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 2, "other header", frame, kData).error(), kFailed);
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 2, "other header", old_frame, kData).error(), kFailed);
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 3, "header", frame, kData).error(), kFailed);
  EXPECT_EQ(open_board_frame(epoch_key, "7c9e6679-7425-40de-944b-e07fc1f90ae7", 2, "header", frame, kData).error(),
            kFailed);
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 2, "header", stranger, kData).error(), kFailed);
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 2, "header", std::string(52, 'A'), kData).error(),
            "Task-sync ciphertext frame is too short.");
  EXPECT_EQ(open_board_frame(epoch_key, kBoard, 0, "header", frame, kData).error(),
            "Task-sync key epoch is outside the uint53 range.");
  EXPECT_EQ(seal_board_frame(epoch_key, "0F8FAD5B-D9CB-469F-A165-70867728950E", 2, "header", "text", kData).error(),
            "Task-sync identifiers must be canonical lowercase UUIDs.");
}

}  // namespace
}  // namespace qz::remote
