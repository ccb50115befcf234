// This desktop's task-sync material on real credential files: identities in
// the vault beside the session, one identity and one project root however
// many first uses race, and epoch keys that can be refused or removed.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "board_devices.hpp"
#include "remote/cloud/vault_contents.hpp"
#include "remote/task_share/credentials/identity_bundle.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"

namespace qz::remote {
namespace task_sync_credentials_test {

constexpr char kAccount[] = "0e8f2a51-6c3d-4b7e-8a9f-1d2c3b4a5e6f";
constexpr char kProject[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";

// The store works inside dir, so dir is declared first and removed last. Tests build their vaults
// and credentials after this struct, so those go away before the files do.
struct CredentialFiles {
  qz::testing::ScopedTempDir dir;
  std::shared_ptr<credentials::CredentialStore> store = testing::credential_files(dir.path());
};

TEST(TaskSyncCredentials, AnIdentityWriteKeepsTheSessionTheDesktopIdentityAndUnknownMembers) {
  CredentialFiles files;
  // Written straight to the store before a vault exists, so the vault meets a session and an
  // unknown member that it did not write itself.
  ASSERT_TRUE(files.store
                  ->write(cloud::kVaultService, cloud::kVaultAccount,
                          R"({"v":1,"desktop_identity":"seed","session_json":"{}","installation_keys":{"a":1}})")
                  .has_value());
  cloud::CredentialVault vault(files.store);
  TaskSyncCredentials credentials(files.store, vault);
  ASSERT_TRUE(credentials.load_or_create_identity(kAccount).has_value());

  // Reads the entry back from the store and not through the vault, so the checks see what was
  // really written.
  auto stored = files.store->read(cloud::kVaultService, cloud::kVaultAccount);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  auto vault_contents = cloud::decode_vault_contents(**stored);
  ASSERT_TRUE(vault_contents.has_value());
  EXPECT_EQ(vault_contents->desktop_identity, "seed");
  EXPECT_EQ(vault_contents->session_json, "{}");
  // A member this code does not know is kept in other_members; dropping it would lose data on the
  // next write.
  EXPECT_NE(vault_contents->other_members.find("installation_keys"), nullptr);
  ASSERT_EQ(vault_contents->task_sync_identities.count(kAccount), 1u);
  auto bundle = parse_task_sync_identity(vault_contents->task_sync_identities.at(kAccount));
  ASSERT_TRUE(bundle.has_value());
  // A new identity has keys but no device id, which comes with registration.
  EXPECT_FALSE(bundle->device_id.has_value());
}

// Eight threads ask for the identity and the root at once. If two of them each made their own, the
// later write would replace keys already handed out.
TEST(TaskSyncCredentials, ConcurrentFirstUsesMakeOneIdentityAndOneRoot) {
  CredentialFiles files;
  cloud::CredentialVault vault(files.store);
  TaskSyncCredentials credentials(files.store, vault);
  // Sized before the threads start, so each thread writes to its own slot and needs no lock.
  std::vector<std::string> signing_keys(8);
  std::vector<std::string> roots(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] {
      auto key = credentials.ensure_signing_key(kAccount);
      auto root = credentials.ensure_owner_project_root(kAccount, kProject);
      // A failed call leaves its slot empty, and the check after the join reports an empty signing
      // key.
      if (key) signing_keys[i] = key->public_key;
      if (root) roots[i] = base64url_encode(root->bytes());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(signing_keys[i].empty());
    EXPECT_EQ(signing_keys[i], signing_keys[0]);
    EXPECT_EQ(roots[i], roots[0]);
  }

  // A new process finds both again.
  cloud::CredentialVault later_vault(files.store);
  // A second vault and credentials object over the same files shares no memory with the first, and
  // neither getter below creates anything, so a match means the values were stored.
  TaskSyncCredentials later(files.store, later_vault);
  EXPECT_EQ(later.signing_key(kAccount).value().public_key, signing_keys[0]);
  EXPECT_EQ(base64url_encode(later.require_owner_project_root(kAccount, kProject).value().bytes()), roots[0]);
}

TEST(TaskSyncCredentials, KeysOfAMissingOrUnregisteredIdentityAreRefusedWithTheirOwnSentences) {
  CredentialFiles files;
  cloud::CredentialVault vault(files.store);
  TaskSyncCredentials credentials(files.store, vault);
  // signing_key only reads. With no identity it gives an error, whereas ensure_signing_key makes
  // one.
  EXPECT_EQ(credentials.signing_key(kAccount).error(),
            "Task-sync credentials are unavailable. Reconnect this device to Quillarbor Cloud.");
  ASSERT_TRUE(credentials.ensure_signing_key(kAccount).has_value());
  // Asking for the signing key made the whole identity, so the wrapping secret exists too.
  EXPECT_TRUE(credentials.wrapping_secret(kAccount).has_value());
  EXPECT_EQ(credentials.registered_device_id(kAccount).error(),
            "This shared-board connection is not ready yet. Open Shared board settings once, then try again.");
  // The require form never makes a root, since a new one would give epoch keys that do not match
  // those already shared for the board.
  EXPECT_EQ(credentials.require_owner_project_root(kAccount, kProject).error(),
            "The owner project root is unavailable. This board cannot be re-enabled without an existing secure owner "
            "copy.");
}

TEST(TaskSyncCredentials, EpochKeysAreDerivedFromTheRootRememberedOnceAndRemovable) {
  CredentialFiles files;
  cloud::CredentialVault vault(files.store);
  TaskSyncCredentials credentials(files.store, vault);
  // With neither a stored epoch key nor a root to derive it from, loading fails; once the root
  // exists, the same call succeeds.
  EXPECT_EQ(credentials.load_board_epoch_key(kAccount, kProject, 2).error(),
            "The current task-board epoch key is unavailable. Reconnect this shared board before synchronizing.");
  const Key32 root = credentials.ensure_owner_project_root(kAccount, kProject).value();
  const Key32 derived = derive_board_epoch_key(root, kProject, 2).value();
  EXPECT_EQ(credentials.load_board_epoch_key(kAccount, kProject, 2).value(), derived);
  Key32 other = derived;
  // Flipping one bit is enough to make a different key.
  other.data()[0] ^= 1;
  EXPECT_EQ(credentials.remember_board_epoch_key(kAccount, kProject, 2, other).error(),
            "A different verified task-board epoch key is already stored locally. Reconnect this shared board before "
            "continuing.");
  // Remembering the same key again is accepted, so a repeated call does no harm.
  EXPECT_TRUE(credentials.remember_board_epoch_key(kAccount, kProject, 2, derived).has_value());
  // Never stored: removing it still succeeds.
  EXPECT_TRUE(credentials.remove_board_epoch_key(kAccount, kProject, 2).has_value());
  // Epochs run from 1 to 9007199254740991, which is 2^53 - 1. Zero is refused and the top value
  // still gets an entry name.
  EXPECT_EQ(epoch_key_entry_name(kAccount, kProject, 0).error(), "Task-sync key epoch is outside the uint53 range.");
  EXPECT_EQ(epoch_key_entry_name(kAccount, kProject, 9007199254740991ULL).value(),
            std::string("epoch-key-v1:") + kAccount + ":" + kProject + ":9007199254740991");
}

// No project root exists here, as on an editor's desktop, so the key can come only from what was
// stored.
TEST(TaskSyncCredentials, AReceivedEpochKeyIsFoundByALaterProcessUntilRemoved) {
  CredentialFiles files;
  Key32 key;
  key.data()[5] = 9;
  {
    cloud::CredentialVault vault(files.store);
    TaskSyncCredentials editor(files.store, vault);
    ASSERT_TRUE(editor.store_board_epoch_key(kAccount, kProject, 4, key).has_value());
    Key32 other = key;
    other.data()[0] = 1;
    // A different key for the same epoch is refused, and the load further down shows that the
    // first key survived the attempt.
    EXPECT_FALSE(editor.store_board_epoch_key(kAccount, kProject, 4, other).has_value());
  }
  cloud::CredentialVault vault(files.store);
  TaskSyncCredentials later(files.store, vault);
  EXPECT_EQ(later.load_board_epoch_key(kAccount, kProject, 4).value(), key);
  ASSERT_TRUE(later.remove_board_epoch_key(kAccount, kProject, 4).has_value());
  // A new vault and credentials object checks that the key is gone from the files, not just from
  // the memory of the one that removed it.
  cloud::CredentialVault fresh_vault(files.store);
  TaskSyncCredentials fresh(files.store, fresh_vault);
  EXPECT_FALSE(fresh.load_board_epoch_key(kAccount, kProject, 4).has_value());
}

// The older form keeps the device id, signing key and wrapping key as separate entries for each
// account. Loading gathers them into one identity in the vault.
TEST(TaskSyncCredentials, AnIdentityOfTheOlderEntriesMovesIntoTheVault) {
  CredentialFiles files;
  const Key32 signing = [] {
    Key32 key;
    key.data()[0] = 7;
    return key;
  }();
  ASSERT_TRUE(files.store
                  ->write(kTaskSyncCredentialService, std::string("device-id-v1:") + kAccount,
                          "4A1B2C3D-0000-4000-8000-000000000001")
                  .has_value());
  ASSERT_TRUE(files.store
                  ->write(kTaskSyncCredentialService, std::string("signing-ed25519-v1:") + kAccount,
                          base64url_encode(signing.bytes()))
                  .has_value());
  cloud::CredentialVault vault(files.store);
  TaskSyncCredentials credentials(files.store, vault);
  // Two entries of three count as a damaged identity: the load fails, where making new keys would
  // part the device from its registration.
  EXPECT_EQ(credentials.load_identity(kAccount).error(),
            "Task-sync wrapping credentials are unavailable. Reconnect this device to Quillarbor Cloud.");
  ASSERT_TRUE(files.store
                  ->write(kTaskSyncCredentialService, std::string("wrapping-x25519-v1:") + kAccount,
                          base64url_encode(signing.bytes()))
                  .has_value());
  auto identity = credentials.load_identity(kAccount);
  ASSERT_TRUE(identity.has_value() && identity->has_value());
  // The device id keeps its upper-case letter; moving it does not rewrite it.
  EXPECT_EQ((*identity)->device_id, "4A1B2C3D-0000-4000-8000-000000000001");
  // Shows that load_identity also stored the identity in the vault, and did not just return it.
  EXPECT_EQ(vault.load().value().task_sync_identities.count(kAccount), 1u);
}

TEST(IdentityBundle, ReadsOnlyTheClosedVersionOneForm) {
  // 32 bytes take 43 characters in unpadded base64url, so this has the length of a real key.
  const std::string key = std::string(43, 'A');
  struct Case {
    std::string text;
    std::string expected;  // empty: accepted
  };
  // A null device id is accepted. Each later entry has one fault: an extra member, another
  // version, a device id that is not a UUID, a padded key, and a key of 4 characters, which is
  // just 3 bytes. Each has its own sentence, so the user learns which part to repair.
  const Case cases[] = {
      {R"({"v":1,"device_id":null,"signing_secret":")" + key + R"(","wrapping_secret":")" + key + R"("})", ""},
      {R"({"v":1,"signing_secret":")" + key + R"(","wrapping_secret":")" + key + R"(","extra":1})",
       "Stored task-sync identity is invalid. Reconnect this device to Quillarbor Cloud."},
      {R"({"v":2,"signing_secret":")" + key + R"(","wrapping_secret":")" + key + R"("})",
       "Stored task-sync identity is unsupported. Reconnect this device to Quillarbor Cloud."},
      {R"({"v":1,"device_id":"dev-1","signing_secret":")" + key + R"(","wrapping_secret":")" + key + R"("})",
       "Stored task-sync device binding is invalid. Reconnect to Quillarbor Cloud."},
      {R"({"v":1,"signing_secret":")" + key + R"(=","wrapping_secret":")" + key + R"("})",
       "Stored task-sync signing key is invalid. Remove the Cloud account and connect again."},
      {R"({"v":1,"signing_secret":")" + key + R"(","wrapping_secret":"AAAA"})",
       "Stored task-sync wrapping key is invalid. Remove the Cloud account and connect again."},
  };
  for (const Case& c : cases) {
    auto parsed = parse_task_sync_identity(c.text);
    // Turns an accepted parse into an empty string, so accepted and refused cases share one
    // comparison.
    EXPECT_EQ(parsed.has_value() ? std::string() : parsed.error(), c.expected) << c.text;
  }
  TaskSyncIdentity identity;
  // A missing device id is written as null and not left out, which is the form the first case
  // above reads back.
  EXPECT_EQ(encode_task_sync_identity(identity),
            R"({"v":1,"device_id":null,"signing_secret":")" + key + R"(","wrapping_secret":")" + key + R"("})");
}

}  // namespace task_sync_credentials_test
}  // namespace qz::remote
