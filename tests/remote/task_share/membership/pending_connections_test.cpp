// The owner answering editor key requests against the loopback cloud and a
// real main database: each editor opens its envelope to the epoch key the
// owner's project root gives, a request is answered on its device's binding,
// and a device showing other keys, or a board whose counters disagree,
// uploads nothing.

#include "remote/task_share/membership/pending_connections.hpp"

#include <gtest/gtest.h>

#include "board_devices.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/crypto/key_envelope.hpp"
#include "remote/task_share/membership/device_registration.hpp"
#include "remote/task_share/membership/membership_commands.hpp"
#include "storage/records/shared_board_bindings.hpp"
#include "support/session_database.hpp"

namespace qz::remote {
namespace pending_connections_test {

using testing::BoardCloud;
using testing::BoardDevice;

// The board id shared by the cloud's board, the local binding, the request paths and the envelope
// context, so an answer lines up only when all of them name the same board.
constexpr char kBoard[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
constexpr char kOwner[] = "11111111-1111-4111-8111-111111111111";
// The order matters: editors ask for their keys in this order, and the first test pairs editor i
// with envelope i.
const std::string kEditors[] = {"22222222-2222-4222-8222-222222222222", "33333333-3333-4333-8333-333333333333",
                                "44444444-4444-4444-8444-444444444444"};

// Swaps the first eight characters and keeps the rest, so 22222222-2222-4222-8222-222222222222
// becomes aaaaaaaa-2222-4222-8222-222222222222. The accounts here differ after that prefix too, so
// their membership ids stay distinct.
std::string membership_of(const std::string& account) { return "aaaaaaaa" + account.substr(8); }

// Starts each test with one board at generation 3 and epoch 3, both in the cloud and in the local
// binding, and with the owner's device already registered. Tests then add editors, change the
// binding or script cloud replies before calling complete().
struct PendingConnectionsTest : ::testing::Test {
  PendingConnectionsTest() {
    board.cloud.add_board(kBoard, 3, 3);
    board.cloud.add_board_member(kBoard, {membership_of(kOwner), kOwner, "Olive Owner", "owner", "active"});
    store_binding("owner", "active", 3, 3);
    // The owner registers first, so an editor's device that joins later comes after it in the
    // cloud's device list.
    auto registered = board.run(ensure_task_sync_v2_device(owner->context()));
    EXPECT_TRUE(registered.has_value()) << registered.error();
  }

  // Calling this again for the same board replaces what was stored, which lets a test step through
  // several bindings. It returns void because ASSERT_TRUE leaves the function with a bare return.
  void store_binding(std::string role, std::string state, std::int64_t generation, std::int64_t epoch) {
    storage::SharedTaskBoardBinding binding;
    binding.shared_project_id = kBoard;
    binding.board_path = "/work/repo";
    binding.board_title = "Repo";
    binding.role = std::move(role);
    binding.state = std::move(state);
    binding.membership_generation = generation;
    binding.key_epoch = epoch;
    ASSERT_TRUE(storage::upsert_shared_task_board(*database.database(), binding).has_value());
  }

  // The membership has to exist as key_pending before the device asks for the key. Tests read the
  // editor's registered device id straight after this returns, so the request must leave the
  // device registered.
  std::unique_ptr<BoardDevice> editor_requesting_key(const std::string& account) {
    board.cloud.add_board_member(kBoard, {membership_of(account), account, "Editor", "editor", "key_pending"});
    auto editor = board.device(account);
    auto requested = board.run(request_task_share_key(editor->context(), kBoard));
    EXPECT_TRUE(requested.has_value()) << requested.error();
    return editor;
  }

  // Runs the command under test as the owner and yields the number of requests answered, or the
  // error text.
  Result<std::uint64_t, std::string> complete() {
    return board.run(complete_pending_editor_connections(owner->context(), database.database(), kBoard));
  }

  // Counts over the whole test, so an upload made by an earlier complete() is still included after
  // a later one.
  int uploads() const { return board.cloud.count(std::string("/v1/task-shares/") + kBoard + "/key-envelopes"); }

  BoardCloud board;
  qz::testing::SessionDatabase database;
  // Made by board, so it has to be declared after board; members are initialised in order of
  // declaration and destroyed in reverse.
  std::unique_ptr<BoardDevice> owner = board.device(kOwner);
};

TEST_F(PendingConnectionsTest, EveryEditorOpensItsEnvelopeToTheRootDerivedKey) {
  std::vector<std::unique_ptr<BoardDevice>> editors;
  for (const auto& account : kEditors) editors.push_back(editor_requesting_key(account));
  // Derives the expected key separately from the owner's root at epoch 3. Since
  // ensure_owner_project_root returns the existing root on later calls, the command works from
  // this same root.
  const Key32 root = owner->credentials.ensure_owner_project_root(kOwner, kBoard).value();
  const Key32 epoch_key = derive_board_epoch_key(root, kBoard, 3).value();

  auto answered = complete();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(*answered, 3u);

  const std::string owner_device = owner->credentials.registered_device_id(kOwner).value();
  // The sender's public keys come from the owner's own credentials and not from the cloud, so
  // opening an envelope below ties it to this owner device.
  const EnvelopeSenderKeys sender{
      base64url_encode(x25519_public_key(owner->credentials.wrapping_secret(kOwner).value())),
      owner->credentials.signing_key(kOwner).value().public_key};
  const auto envelopes = board.cloud.key_envelopes(kBoard);
  ASSERT_EQ(envelopes.size(), 3u);
  for (std::size_t i = 0; i < editors.size(); ++i) {
    const std::string device = editors[i]->credentials.registered_device_id(kEditors[i]).value();
    EXPECT_EQ(envelopes[i].recipient_device_id, device);
    EXPECT_EQ(envelopes[i].sender_device_id, owner_device);
    // Each editor opens with its own wrapping secret, and the context names the board, the
    // recipient and the sender.
    auto opened = open_epoch_key_envelope(
        editors[i]->credentials.wrapping_secret(kEditors[i]).value(), sender, {kBoard, device, owner_device, 3, 1},
        {envelopes[i].envelope_ciphertext, envelopes[i].ciphertext_sha256, envelopes[i].signature});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, epoch_key);
  }
  // Nothing is left to answer.
  EXPECT_EQ(complete().value(), 0u);
}

// A request is answered on the recipient device's current binding alone: the
// participant list is not asked, and a request listed under another
// membership still seals only to the device it names.
TEST_F(PendingConnectionsTest, EachRequestIsAnsweredOnItsDeviceBinding) {
  auto editor = editor_requesting_key(kEditors[0]);
  // The root must be in place before complete(), because epoch keys are derived from it.
  ASSERT_TRUE(owner->credentials.ensure_owner_project_root(kOwner, kBoard).has_value());
  const std::string device = editor->credentials.registered_device_id(kEditors[0]).value();
  const auto keys = board.cloud.task_sync_devices();
  // The editor registered after the owner, so the last device is the editor's. The reference
  // points into keys, which therefore has to stay alive until the JSON is built.
  const auto& listed = keys.back();
  // This piece and the next stop inside the account string; tail begins with the closing quote.
  // The two requests therefore differ in request id, membership and account, but share one device
  // and its keys.
  const std::string own = R"({"key_request_id":"bbbbbbbb-2222-4222-8222-222222222222","membership_id":")" +
                          membership_of(kEditors[0]) + R"(","member_account_id":")" + kEditors[0];
  const std::string other = R"({"key_request_id":"cccccccc-2222-4222-8222-222222222222","membership_id":")" +
                            membership_of(kEditors[1]) + R"(","member_account_id":")" + kEditors[1];
  const std::string tail = R"(","recipient_device_id":")" + device + R"(","recipient_signing_public_key":")" +
                           listed.signing_public_key + R"(","recipient_wrapping_public_key":")" +
                           listed.wrapping_public_key + R"(","key_epoch":3,"requested_at":"now"})";
  // The command's listing and each answer's own fetch.
  board.cloud.script(std::string("/v1/task-shares/") + kBoard + "/key-requests", 200,
                     R"({"requests":[)" + own + tail + "," + other + tail + "]}", 3);
  // The scripted list has to last for three fetches: one for the listing and one for each of the
  // two answers.
  auto answered = complete();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(*answered, 2u);
  EXPECT_EQ(uploads(), 2);
  for (const auto& envelope : board.cloud.key_envelopes(kBoard)) EXPECT_EQ(envelope.recipient_device_id, device);
  // The command could have looked up the second membership in the participant list; a count of
  // zero shows that it did not.
  EXPECT_EQ(board.cloud.count(std::string("/v1/task-shares/") + kBoard + "/participants"), 0);
}

TEST_F(PendingConnectionsTest, AnEditorDeviceShowingOtherKeysLaterGetsNoEnvelope) {
  auto editor = editor_requesting_key(kEditors[0]);
  ASSERT_TRUE(owner->credentials.ensure_owner_project_root(kOwner, kBoard).has_value());
  const std::string device = editor->credentials.registered_device_id(kEditors[0]).value();
  // This answer has to succeed first, because the refusal below compares the device's keys with
  // those verified here.
  ASSERT_EQ(complete().value(), 1u);

  // The relay now lists the same device with keys of its own choosing.
  const std::string other_key = base64url_encode(x25519_public_key(owner->credentials.wrapping_secret(kOwner).value()));
  // other_key is a well-formed public key, the owner's own, placed in both key fields. That leaves
  // the difference from the earlier keys as the reason for refusal.
  const std::string request = R"({"key_request_id":"dddddddd-2222-4222-8222-222222222222","membership_id":")" +
                              membership_of(kEditors[0]) + R"(","member_account_id":")" + kEditors[0] +
                              R"(","recipient_device_id":")" + device + R"(","recipient_signing_public_key":")" +
                              other_key + R"(","recipient_wrapping_public_key":")" + other_key +
                              R"(","key_epoch":3,"requested_at":"now"})";
  const std::string requests = std::string("/v1/task-shares/") + kBoard + "/key-requests";
  // Two replies are enough here: one for the listing and one for the fetch made by the single
  // answer.
  board.cloud.script(requests, 200, R"({"requests":[)" + request + "]}", 2);
  // The device lookup shows the same new keys as the request, so the two cloud replies agree and
  // only the keys remembered on this desktop can expose the change.
  board.cloud.script(std::string("/v1/task-shares/") + kBoard + "/participant-devices/" + device, 200,
                     R"({"device_id":")" + device + R"(","signing_public_key":")" + other_key +
                         R"(","wrapping_public_key":")" + other_key +
                         R"(","protocol_version":"task-sync-v2","membership_generation":3,"key_epoch":3})");
  auto refused = complete();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Database error: The shared board's device " + device +
                                 " presented keys other than the ones this desktop verified before.");
  // The one upload belongs to the first answer; the refused request added none.
  EXPECT_EQ(uploads(), 1);
}

TEST_F(PendingConnectionsTest, BindingsThatMayNotDistributeAnswerWithoutUploading) {
  auto editor = editor_requesting_key(kEditors[0]);
  // Taken after the editor has asked, so an equal count later means complete() sent no request at
  // all, not even a listing.
  const auto before = board.cloud.requests().size();
  // An editor's binding and a paused owner's binding count as nothing to do: the answer is zero,
  // not an error.
  store_binding("editor", "active", 3, 3);
  EXPECT_EQ(complete().value(), 0u);
  store_binding("owner", "paused", 3, 3);
  EXPECT_EQ(complete().value(), 0u);
  EXPECT_EQ(board.cloud.requests().size(), before);

  // Generation 3 against epoch 4 disagrees within the local binding itself, whatever the request
  // says.
  store_binding("owner", "active", 3, 4);
  EXPECT_EQ(complete().error(), "The local shared-board generation and key epoch do not match.");
  // Generation 2 and epoch 2 agree with each other, so the local check passes; the refusal comes
  // from comparing them with the editor's request at epoch 3.
  store_binding("owner", "active", 2, 2);
  EXPECT_EQ(complete().error(), "The editor key request belongs to a different task-board epoch.");
  EXPECT_EQ(uploads(), 0);
}

}  // namespace pending_connections_test
}  // namespace qz::remote
