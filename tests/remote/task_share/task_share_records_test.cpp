/*
 * Takes one member-removal reply through decoding and encoding, and expects the same fields in the
 * same order under camelCase names. The text route and the route through a parsed value are both
 * exercised and have to agree. A wrongly typed input and a plain result struct complete the
 * checks.
 */
#include "remote/task_share/task_share_records.hpp"

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"

namespace qz::remote {
namespace {

// The cloud's snake-case reply reaches the interface in camelCase, values unchanged.
TEST(TaskShareRecordsTest, CloudReplyToInterface) {
  // The null receipt must come back as an explicit null, not as a dropped key.
  const std::string cloud =
      R"({"ok":true,"receipt_id":null,"removed_membership_id":"m2","high_water":41,"membership_generation":7,)"
      R"("key_epoch":3,"key_state":"rotated","member_states":[{"membership_id":"m1","member_account_id":"a1",)"
      R"("state":"active"}]})";
  const auto removal = json::decode_text<TaskShareMemberRemovalWire>(cloud);
  ASSERT_TRUE(removal.has_value()) << removal.error().display();
  const std::string expected =
      R"({"ok":true,"receiptId":null,"removedMembershipId":"m2","highWater":41,"membershipGeneration":7,)"
      R"("keyEpoch":3,"keyState":"rotated","memberStates":[{"membershipId":"m1","memberAccountId":"a1",)"
      R"("state":"active"}]})";
  EXPECT_EQ(json::encode_text(*removal), expected);
  // Encoding to a value first and printing it afterwards must give the same bytes as the direct
  // text encoder, field order included.
  EXPECT_EQ(json::to_string(json::encode(*removal)), expected);

  const auto from_value = json::decode<TaskShareMemberRemovalWire>(json::parse(cloud).value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->member_states.at(0).member_account_id, "a1");

  // The position belongs to the message: column 2 is where the two-digit number ends.
  const auto wrong = json::decode_text<TaskShareMemberStateWire>("42");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().display(), "invalid type: integer `42`, expected struct TaskShareMemberStateWire at line 1 column 2");

  EXPECT_EQ(json::encode_text(TaskShareInboxSyncResult{"sp1", 41, 2}),
            R"({"sharedProjectId":"sp1","downloadedHighWater":41,"downloadedOperations":2})");
}

}  // namespace
}  // namespace qz::remote
