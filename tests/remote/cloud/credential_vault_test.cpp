#include "remote/cloud/credential_vault.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/memory_credential_store.hpp"

namespace qz::remote::cloud {
namespace {

using qz::testing::MemoryCredentialStore;

struct VaultFixture {
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  CredentialVault vault{store};
  [[nodiscard]] std::optional<std::string> stored() const {
    return store->get(std::string(kVaultService), std::string(kVaultAccount));
  }
};

// The stored form is compact, "v" first, members only when present,
// task-sync identities in byte order whatever the insertion order, and a
// session text with quotes escaped as a JSON string that loads back unchanged.
TEST(CredentialVault, WritesTheCompactStoredForm) {
  VaultFixture fixture;
  ASSERT_TRUE(fixture.vault.save(VaultContents{}).has_value());
  EXPECT_EQ(fixture.stored(), std::optional<std::string>(R"({"v":1})"));

  ASSERT_TRUE(fixture.vault.store_task_sync_identity("b", "2").has_value());
  ASSERT_TRUE(fixture.vault.store_task_sync_identity("B", "3").has_value());
  ASSERT_TRUE(fixture.vault.store_task_sync_identity("a", "1").has_value());
  ASSERT_TRUE(fixture.vault.store_session_json(R"({"q":"\"x\""})").has_value());
  ASSERT_TRUE(fixture.vault.store_desktop_identity("seed").has_value());
  EXPECT_EQ(
      fixture.stored(),
      std::optional<std::string>(
          R"({"v":1,"desktop_identity":"seed","session_json":"{\"q\":\"\\\"x\\\"\"}","task_sync_identities":{"B":"3","a":"1","b":"2"}})"));

  CredentialVault reopened(fixture.store);
  EXPECT_EQ(reopened.read_stored_session_json().value(), std::optional<std::string>(R"({"q":"\"x\""})"));
}

// Signing out removes only the session; replacing an account's task-sync
// identity keeps one entry; members of later releases survive a rewrite.
TEST(CredentialVault, ChangesOnlyTheirOwnMember) {
  VaultFixture fixture;
  fixture.store->put(
      std::string(kVaultService), std::string(kVaultAccount),
      R"({"v":1,"desktop_identity":"seed","session_json":"s","task_sync_identities":{"a":"1"},"board_keys":{"k":[1,2]}})");
  ASSERT_TRUE(fixture.vault.clear_stored_session_json().has_value());
  ASSERT_TRUE(fixture.vault.store_task_sync_identity("a", "2").has_value());
  EXPECT_EQ(fixture.stored(),
            std::optional<std::string>(
                R"({"v":1,"desktop_identity":"seed","task_sync_identities":{"a":"2"},"board_keys":{"k":[1,2]}})"));
}

// A rejected write keeps the previous content for the next read, in the
// copy as in the store, and reports the store's refusal.
TEST(CredentialVault, FailedSaveKeepsThePreviousContent) {
  VaultFixture fixture;
  ASSERT_TRUE(fixture.vault.store_session_json("old").has_value());
  fixture.store->fail_next_writes(1);
  EXPECT_EQ(fixture.vault.store_session_json("new").error(),
            "Could not save Cloud credentials in secure system storage.");
  EXPECT_EQ(fixture.vault.read_stored_session_json().value(), std::optional<std::string>("old"));
  EXPECT_EQ(CredentialVault(fixture.store).read_stored_session_json().value(), std::optional<std::string>("old"));
}

// The store is read once; later reads come from the copy. A store that
// cannot be read, or a text that is no vault, fails the load with its sentence.
TEST(CredentialVault, LoadsOnceAndReportsUnreadableEntries) {
  VaultFixture fixture;
  ASSERT_TRUE(fixture.vault.read_desktop_identity().has_value());
  const int reads = fixture.store->reads();
  ASSERT_TRUE(fixture.vault.read_desktop_identity().has_value());
  ASSERT_TRUE(fixture.vault.read_stored_session_json().has_value());
  EXPECT_EQ(fixture.store->reads(), reads);

  VaultFixture unavailable;
  unavailable.store->fail_next_reads(1);
  EXPECT_EQ(unavailable.vault.read_desktop_identity().error(), "Secure system credential storage is unavailable.");

  for (const char* text : {"{", "[]", R"({"desktop_identity":"x"})", R"({"v":256})", R"({"v":1,"session_json":3})",
                           R"({"v":1,"task_sync_identities":{"a":1}})", R"({"v":1,"v":1})"}) {
    SCOPED_TRACE(text);
    VaultFixture broken;
    broken.store->put(std::string(kVaultService), std::string(kVaultAccount), text);
    EXPECT_EQ(broken.vault.read_desktop_identity().error(),
              "Stored Cloud credentials are invalid. Connect to Quillarbor Cloud again.");
  }
}

// Behind that sentence the decoder's own text names the vault record; a
// top-level key given twice, even one this code does not know, spoils the
// vault, and later members are kept in their order.
TEST(CredentialVault, DecodingNamesTheVaultRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("vault")", "invalid type: string \"vault\", expected struct CloudCredentialVaultV1"},
      {"[]", "invalid type: sequence, expected struct CloudCredentialVaultV1"},
      {R"({"v":1,"v":1})", "duplicate field `v` at line 1 column 10"},
      {R"({"v":1,"later":1,"later":2})", "duplicate field `later` at line 1 column 24"},
  };
  for (const auto& [text, error] : cases) {
    const auto decoded = decode_vault_contents(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().message, error);
  }
  const auto decoded = decode_vault_contents(R"({"b":1,"v":7,"a":[true]} )");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->version, 7);
  EXPECT_TRUE(decoded->task_sync_identities.empty());
  EXPECT_EQ(encode_vault_contents(*decoded), R"({"v":7,"b":1,"a":[true]})");
}

// Inside a member a key given twice keeps its later value: an account named
// twice among the task-sync identities loads with the later identity, and a
// later release's member that repeats a key inside it loads as well. An
// identity map that is null is no map of identities.
TEST(CredentialVault, RepeatedKeysInsideMembersKeepTheLaterValue) {
  VaultFixture fixture;
  fixture.store->put(std::string(kVaultService), std::string(kVaultAccount),
                     R"({"v":1,"task_sync_identities":{"acct":"first","acct":"second"},"later":{"k":1,"k":2}})");
  const auto vault = fixture.vault.load();
  ASSERT_TRUE(vault.has_value()) << vault.error();
  EXPECT_EQ(vault->task_sync_identities, (std::map<std::string, std::string>{{"acct", "second"}}));

  VaultFixture null_map;
  null_map.store->put(std::string(kVaultService), std::string(kVaultAccount), R"({"v":1,"task_sync_identities":null})");
  EXPECT_EQ(null_map.vault.load().error(), "Stored Cloud credentials are invalid. Connect to Quillarbor Cloud again.");
}

// Items older releases kept in separate entries are taken over once, each
// only when the vault lacks it, and written back; the old entries stay.
TEST(CredentialVault, TakesOverLegacyEntries) {
  VaultFixture fixture;
  const std::string session =
      R"({"version":1,"refresh_token":"r","account":{"account_id":"acct","email_verified":true}})";
  fixture.store->put(std::string(kVaultService), std::string(kVaultAccount), R"({"v":1,"desktop_identity":"kept"})");
  fixture.store->put(std::string(kLegacyDesktopService), std::string(kLegacyIdentityAccount), "legacy-seed");
  fixture.store->put(std::string(kLegacyDesktopService), std::string(kLegacySessionAccount), session);
  fixture.store->put(std::string(kLegacyTaskSyncService), "identity-v2:acct", "task-identity");

  auto vault = fixture.vault.load();
  ASSERT_TRUE(vault.has_value());
  EXPECT_EQ(vault->desktop_identity, std::optional<std::string>("kept"));
  EXPECT_EQ(vault->session_json, std::optional<std::string>(session));
  EXPECT_EQ(vault->task_sync_identities.at("acct"), "task-identity");
  EXPECT_NE(fixture.stored()->find("task-identity"), std::string::npos);
  EXPECT_TRUE(fixture.store->get(std::string(kLegacyDesktopService), std::string(kLegacySessionAccount)).has_value());
}

// Concurrent changes each hold the vault across load, change and save: no
// writer's identity is lost, whichever order they run in.
TEST(CredentialVault, ConcurrentWritersLoseNothing) {
  VaultFixture fixture;
  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&fixture, w] {
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_TRUE(
            fixture.vault.store_task_sync_identity("acct-" + std::to_string(w) + "-" + std::to_string(round), "id")
                .has_value());
        if (w == 0) {
          EXPECT_TRUE(fixture.vault.store_session_json("s" + std::to_string(round)).has_value());
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  CredentialVault reopened(fixture.store);
  auto vault = reopened.load();
  ASSERT_TRUE(vault.has_value());
  EXPECT_EQ(vault->task_sync_identities.size(), static_cast<std::size_t>(kWriters * kRounds));
  EXPECT_EQ(vault->session_json, std::optional<std::string>("s" + std::to_string(kRounds - 1)));
}

}  // namespace
}  // namespace qz::remote::cloud
