// The signed remove-and-rotate statement refuses every request that breaks
// one of its rules with the one schema text, whatever rule it was. (The
// loopback cloud verifies the signature of every removal the command sends
// against its own rebuild of the statement.)

#include <gtest/gtest.h>

#include <functional>

#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/membership/remove_and_rotate_statement.hpp"

namespace qz::remote {
namespace {

// The baseline that every case below starts from. It meets all the rules at once: the snapshot's
// generation 4 follows the expected 3, both high waters are 7, the snapshot's creator is the
// owner's device, and the editors' membership ids ascend.
RemoveAndRotateRequest valid_request() {
  const Key32 key;
  RemoveAndRotateRequest request;
  request.project = "10000000-0000-4000-8000-000000000001";
  request.owner_account = "10000000-0000-4000-8000-000000000002";
  request.member_account = "10000000-0000-4000-8000-000000000003";
  request.owner_device = "10000000-0000-4000-8000-000000000004";
  request.target_membership = "10000000-0000-4000-8000-000000000005";
  // Ends in a letter so that the upper-case variant differs from it; a key made of digits alone
  // would have no upper-case form.
  request.idempotency_key = "10000000-0000-4000-8000-00000000000a";
  auto& snapshot = request.replacement_snapshot;
  snapshot.creator_device_id = request.owner_device;
  snapshot.membership_generation = 4;
  snapshot.snapshot_ciphertext =
      seal_task_sync_frame_random_nonce(key, "header", "{\"tasks\":[]}", TaskSyncFrameKind::kSnapshot).value();
  snapshot.state_hash = sha256_base64("state");
  // Has to follow the sealing, because the random nonce gives a different ciphertext on each run
  // and the hash must cover that exact text.
  snapshot.ciphertext_sha256 = sha256_base64(snapshot.snapshot_ciphertext);
  // A 64-byte signature takes 86 characters in unpadded base64: 512 bits at 6 per character,
  // rounded up. The short case uses 85.
  snapshot.signature = std::string(86, 'A');
  snapshot.high_water = 7;
  request.remaining_editor_bootstraps = {{"20000000-0000-4000-8000-000000000001", request.owner_account},
                                         {"20000000-0000-4000-8000-000000000002", request.member_account}};
  request.expected_old_high_water = 7;
  request.expected_membership_generation = 3;
  request.expected_key_epoch = 3;
  return request;
}

// Each entry changes the valid request so that one named rule fails.
TEST(RemoveAndRotateStatement, EveryBrokenRuleGivesTheSchemaText) {
  const std::vector<std::pair<std::string, std::function<void(RemoveAndRotateRequest&)>>> breaks = {
      {"upper-case idempotency key", [](auto& r) { r.idempotency_key = "10000000-0000-4000-8000-00000000000A"; }},
      {"generation with no successor",
       [](auto& r) {
         // 9007199254740991 is the top of the uint53 range. The snapshot's generation moves along
         // with it, so it is still one higher and only the range is broken.
         r.expected_membership_generation = 9007199254740991ULL;
         r.replacement_snapshot.membership_generation = 9007199254740992ULL;
       }},
      {"editors not ascending",
       [](auto& r) { std::swap(r.remaining_editor_bootstraps[0], r.remaining_editor_bootstraps[1]); }},
      {"the target among the editors",
       [](auto& r) { r.remaining_editor_bootstraps[1].membership_id = r.target_membership; }},
      {"snapshot of the same generation", [](auto& r) { r.replacement_snapshot.membership_generation = 3; }},
      {"snapshot at another high water", [](auto& r) { r.replacement_snapshot.high_water = 8; }},
      {"snapshot by another device",
       [](auto& r) { r.replacement_snapshot.creator_device_id = "10000000-0000-4000-8000-000000000009"; }},
      {"hash of another text", [](auto& r) { r.replacement_snapshot.ciphertext_sha256 = sha256_base64("x"); }},
      {"short signature", [](auto& r) { r.replacement_snapshot.signature = std::string(85, 'A'); }},
  };
  // Without this check, a fault in the baseline would make every case below pass for the wrong
  // reason.
  ASSERT_TRUE(validate_remove_and_rotate(valid_request()).has_value());
  for (const auto& [name, broken] : breaks) {
    // All cases expect the same text, so the name is what tells a failing one apart.
    SCOPED_TRACE(name);
    // A fresh request for each case keeps one broken rule from carrying over into the next.
    RemoveAndRotateRequest request = valid_request();
    broken(request);
    // Goes through signing and not the validator alone, showing that no signature is given for a
    // broken request.
    auto refused = sign_remove_and_rotate(Key32(), request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kClosedCollaborationSchema);
  }
}

}  // namespace
}  // namespace qz::remote
