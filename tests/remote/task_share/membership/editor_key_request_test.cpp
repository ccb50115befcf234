// The editor's key request end to end against the loopback cloud: device
// registration with a proof the cloud verifies, the capability declaration
// of a known device, native-binding recovery, and the checks of the reply.

#include <gtest/gtest.h>

#include "board_devices.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/membership/device_registration.hpp"
#include "remote/task_share/membership/membership_commands.hpp"

namespace qz::remote {
namespace editor_key_request_test {

using testing::BoardCloud;
using testing::BoardDevice;

constexpr char kBoard[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
constexpr char kEditorAccount[] = "0e8f2a51-6c3d-4b7e-8a9f-1d2c3b4a5e6f";
constexpr char kEditorMembership[] = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
constexpr char kCapabilities[] = "/v1/task-sync/devices/capabilities";

// Gives each test a board at counters 3 and 3 with one editor whose key is still pending. No
// device exists in the cloud yet, so the first request of a test has to register one.
struct KeyRequestTest : ::testing::Test {
  KeyRequestTest() {
    board.cloud.add_board(kBoard, 3, 3);
    board.cloud.add_board_member(kBoard, {kEditorMembership, kEditorAccount, "Eve Editor", "editor", "key_pending"});
  }
  // Runs the whole key request to its end and returns its outcome. The id can be replaced to test
  // a board that is refused.
  Result<TaskShareKeyRequestOutcome, std::string> request(BoardDevice& device, std::string id = kBoard) {
    return board.run(request_task_share_key(device.context(), std::move(id)));
  }
  BoardCloud board;
};

TEST(DeviceProof, IsTheSixMembersCompactInByteOrder) {
  // The proof is compared as exact text because a signature over it depends on each byte. The
  // quote in the nonce must be escaped, and the names stand in byte order without spaces.
  EXPECT_EQ(build_device_proof("acct", "ch-1", "n\"1", "SIGN", "WRAP"),
            R"({"account_id":"acct","challenge_id":"ch-1","nonce":"n\"1","signing_public_key":"SIGN","v":1,)"
            R"("wrapping_public_key":"WRAP"})");
  // The recovery proof names the device and leaves out the wrapping key; the device is already
  // known, and device_id sorts between challenge_id and nonce.
  EXPECT_EQ(build_recovery_proof("acct", "dev", "ch-1", "n", "SIGN"),
            R"({"account_id":"acct","challenge_id":"ch-1","device_id":"dev","nonce":"n","signing_public_key":"SIGN",)"
            R"("v":1})");
}

TEST_F(KeyRequestTest, AFreshDesktopRegistersOnceThenOnlyDeclaresItsCapability) {
  auto editor = board.device(kEditorAccount);
  auto first = request(*editor);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The epoch 3 is the one the fixture gave the board.
  EXPECT_EQ(json::encode_text(*first), R"({"state":"verification_pending","keyEpoch":3})");
  // The cloud accepted the registration only after verifying its proof.
  const auto devices = board.cloud.task_sync_devices();
  ASSERT_EQ(devices.size(), 1u);
  auto identity = editor->credentials.load_identity(kEditorAccount);
  // Two questions are asked here: whether the store could be read, and whether it held an
  // identity. The inner value may be used only after both.
  ASSERT_TRUE(identity.has_value() && identity->has_value());
  EXPECT_EQ((*identity)->device_id, devices[0].device_id);
  // The public key is derived again from the stored secret, which proves that the device kept the
  // key pair it registered and not another one.
  EXPECT_EQ(devices[0].signing_public_key, base64url_encode(ed25519_public_key((*identity)->signing_secret)));
  EXPECT_EQ(board.cloud.count(kCapabilities), 0);

  // The second request finds the stored device id: the registration count stays at 1 while the
  // capability count rises from 0 to 1.
  ASSERT_TRUE(request(*editor).has_value());
  EXPECT_EQ(board.cloud.task_sync_devices().size(), 1u);
  EXPECT_EQ(board.cloud.count("/v1/task-sync/devices"), 1);
  EXPECT_EQ(board.cloud.count(kCapabilities), 1);
  const auto requests = board.cloud.requests();
  EXPECT_EQ(requests.back().body, R"({"device_id":")" + devices[0].device_id + R"("})");
}

TEST_F(KeyRequestTest, RecoveryRequiredLeadsToOneChallengeAndOneRecovery) {
  auto editor = board.device(kEditorAccount);
  ASSERT_TRUE(request(*editor).has_value());
  const std::string device_id = board.cloud.task_sync_devices()[0].device_id;
  // Registration already used a challenge, so the count is taken before recovery and compared as a
  // difference.
  const int challenges = board.cloud.count("/v1/task-sync/devices/challenges");
  // The recovery code in this 409 is what makes the client prove its key again for the same
  // device. The device list below must still hold one entry.
  board.cloud.script(kCapabilities, 409, R"({"error":{"code":"TASK_SYNC_DEVICE_RECOVERY_REQUIRED","message":""}})");
  ASSERT_TRUE(request(*editor).has_value());
  EXPECT_EQ(board.cloud.count("/v1/task-sync/devices/challenges"), challenges + 1);
  EXPECT_EQ(board.cloud.count("/v1/task-sync/devices/" + device_id + "/recover-native-binding"), 1);
  EXPECT_EQ(board.cloud.task_sync_devices().size(), 1u);
}

// A device id kept in another UUID form could never act on a board: it is
// neither declared nor recovered, whatever the cloud would answer.
TEST_F(KeyRequestTest, AStoredDeviceIdInAnotherFormIsNeverSent) {
  auto editor = board.device(kEditorAccount);
  ASSERT_TRUE(request(*editor).has_value());
  // Braces around the id keep the UUID but break the canonical form. Overwriting the stored id
  // this way leaves a device that looks registered.
  const std::string braced = "{" + board.cloud.task_sync_devices()[0].device_id + "}";
  ASSERT_TRUE(editor->credentials.record_device_id(kEditorAccount, braced).has_value());
  const int declared = board.cloud.count(kCapabilities);
  // The second round prepares a recovery answer to show that it changes nothing: the stored id is
  // refused before the declaration is sent, so that answer is not fetched and both counts below
  // stay as they were.
  for (const bool recovery : {false, true}) {
    if (recovery) {
      board.cloud.script(kCapabilities, 409, R"({"error":{"code":"TASK_SYNC_DEVICE_RECOVERY_REQUIRED","message":""}})");
    }
    auto refused = request(*editor);
    ASSERT_FALSE(refused.has_value()) << recovery;
    EXPECT_EQ(refused.error(), "Task-sync identifiers must be canonical lowercase UUIDs.") << recovery;
  }
  EXPECT_EQ(board.cloud.count(kCapabilities), declared);
  EXPECT_EQ(board.cloud.count("/v1/task-sync/devices/" + braced + "/recover-native-binding"), 0);
}

TEST_F(KeyRequestTest, OnlyTheExactRegisterFirstRefusalRegistersAgain) {
  auto editor = board.device(kEditorAccount);
  ASSERT_TRUE(request(*editor).has_value());
  // The status and code are the same as in the second reply; only the message differs. The error
  // is passed on and no new device is registered.
  board.cloud.script(kCapabilities, 403, R"({"error":{"code":"VALIDATION_FAILED","message":"Register first."}})");
  auto refused = request(*editor);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Quillarbor Cloud rejected the task-sync request (VALIDATION_FAILED, HTTP 403): Register first.");
  board.cloud.script(kCapabilities, 403,
                     R"({"error":{"code":"VALIDATION_FAILED","message":"Register this native Desktop task-sync )"
                     R"(device before declaring capabilities."}})");
  // With the exact message the client registers again instead of failing. The cloud then has two
  // devices, and the stored id must be the newer one, or later requests would go on naming the old
  // device.
  ASSERT_TRUE(request(*editor).has_value());
  const auto devices = board.cloud.task_sync_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(editor->credentials.registered_device_id(kEditorAccount).value(), devices[1].device_id);
}

TEST_F(KeyRequestTest, RepliesThatBreakTheirContractAreRefused) {
  auto editor = board.device(kEditorAccount);
  const std::string requests_path = std::string("/v1/task-shares/") + kBoard + "/key-requests";
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string expected;
  };
  // The order matters, as the cases share one device. The first fails at registration and the
  // second at the challenge, so the device is still unknown. In the third, registration succeeds
  // and the key request fails on a trailing space. The last two therefore start from a known
  // device and reach the epoch check and the capability check.
  const Case cases[] = {
      {"/v1/task-sync/devices", 200, R"({"device_id":"4A1B2C3D-0000-4000-8000-000000000001"})",
       "Quillarbor Cloud returned an invalid task-sync device."},
      {"/v1/task-sync/devices/challenges", 200, R"({"challenge_id":"c","nonce":"n","expires_at":""})",
       "Quillarbor Cloud returned an invalid task-sync challenge."},
      {requests_path, 200, R"({"state":"verification_pending ","key_epoch":3})",
       "Quillarbor Cloud returned an invalid key-request state."},
      {requests_path, 200, R"({"state":"active","key_epoch":0})", "Task-sync key epoch is outside the uint53 range."},
      {kCapabilities, 200, R"({"supported_protocol_versions":["task-sync-v2","task-sync-v3"]})",
       "Quillarbor Cloud did not confirm this Desktop's task-sync-v2 capability."},
  };
  for (const Case& c : cases) {
    // The script spoils one step; the steps before it get the fake cloud's normal answers.
    board.cloud.script(c.path, c.status, c.body);
    auto refused = request(*editor);
    ASSERT_FALSE(refused.has_value()) << c.body;
    EXPECT_EQ(refused.error(), c.expected);
  }
  // A device id refused as not canonical was never stored.
  EXPECT_EQ(board.cloud.count("/v1/task-sync/devices"), 2);
}

TEST_F(KeyRequestTest, AnUpperCaseBoardIsRefusedBeforeAnythingIsRead) {
  auto editor = board.device(kEditorAccount);
  // This is the fixture's board id in capitals, so its form is the only thing wrong with it.
  auto refused = request(*editor, "5B0C7D2E-8F1A-4C3B-9D6E-0A1B2C3D4E5F");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Task-sync identifiers must be canonical lowercase UUIDs.");
  // An empty request log shows that the board id is checked before the session or the device
  // causes any traffic.
  EXPECT_TRUE(board.cloud.requests().empty());
}

}  // namespace editor_key_request_test
}  // namespace qz::remote
