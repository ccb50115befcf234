#pragma once
// CredentialVault: every local secret of the cloud account in one entry of
// the credential store (service "dev.quillarbor.cloud", account "vault-v1"),
// the process-wide copy that spares repeated reads of the store, and the
// small operations through which the rest of the cloud code reads or changes
// one part of it. Every operation is synchronous and may block on the store:
// call it from the blocking pool.
//
// A load returns the copy when it is filled; otherwise it reads the entry
// (none gives an empty vault), takes over what older releases kept in
// separate entries (each item only when the vault lacks it), writes the vault
// back when something was taken over and fills the copy. The older entries
// are left in place.
//
// Changing operations hold one vault-wide lock across load, change and save,
// so two concurrent changes (a sign-in and a shared board storing its
// identity) never lose one another's secret. Lock order: the change lock,
// then the copy's lock (a leaf, never held across a store call).
//
// Failure texts, passed to the interface unchanged:
//   "Secure system credential storage is unavailable."   the store cannot be read
//   "Stored Cloud credentials are invalid. Connect to Quillarbor Cloud again."
//   "Could not encode Cloud credentials for secure storage."
//   "Could not save Cloud credentials in secure system storage."   the store refused the write
//   "Could not access Cloud credentials." / "Could not retain Cloud credentials."
//       the copy's lock is broken (reading / storing the copy)
// After a failed save the copy still holds the vault as it was.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "platform/credentials/credential_store.hpp"
#include "remote/cloud/vault_contents.hpp"

namespace qz::remote::cloud {

inline constexpr std::string_view kVaultService = "dev.quillarbor.cloud";
inline constexpr std::string_view kVaultAccount = "vault-v1";
// Where older releases kept the items, one entry each.
inline constexpr std::string_view kLegacyDesktopService = "dev.quillarbor.cloud.desktop-native";
inline constexpr std::string_view kLegacyIdentityAccount = "identity-ed25519-v1";
inline constexpr std::string_view kLegacySessionAccount = "session-v1";
inline constexpr std::string_view kLegacyTaskSyncService = "dev.quillarbor.cloud.task-sync";
inline constexpr std::string_view kLegacyTaskSyncAccountPrefix = "identity-v2:";

class CredentialVault {
 public:
  explicit CredentialVault(std::shared_ptr<credentials::CredentialStore> store) : store_(std::move(store)) {}
  CredentialVault(const CredentialVault&) = delete;
  CredentialVault& operator=(const CredentialVault&) = delete;

  [[nodiscard]] Result<VaultContents, std::string> load();
  [[nodiscard]] Result<void, std::string> save(const VaultContents& vault);

  [[nodiscard]] Result<std::optional<std::string>, std::string> read_stored_session_json();
  [[nodiscard]] Result<void, std::string> store_session_json(std::string text);
  // Desktop identity and task-sync identities stay.
  [[nodiscard]] Result<void, std::string> clear_stored_session_json();
  [[nodiscard]] Result<std::optional<std::string>, std::string> read_desktop_identity();
  [[nodiscard]] Result<void, std::string> store_desktop_identity(std::string text);
  // Inserts or replaces the entry of `account_id`.
  [[nodiscard]] Result<void, std::string> store_task_sync_identity(std::string account_id, std::string identity);

  // The credential store beneath, where the shared boards keep their own entries.
  [[nodiscard]] const std::shared_ptr<credentials::CredentialStore>& store() const { return store_; }

 private:
  template <class Change>
  Result<void, std::string> change(Change change);
  Result<VaultContents, std::string> load_holding_change_lock();
  Result<std::optional<VaultContents>, std::string> copy_of_cache();
  Result<bool, std::string> take_over_legacy_entries(VaultContents& vault);
  Result<void, std::string> save_holding_change_lock(const VaultContents& vault);

  std::shared_ptr<credentials::CredentialStore> store_;
  std::mutex change_mutex_;
  sync::PoisonMutex<std::optional<VaultContents>> copy_;
};

// The vault of this process, over the sealed credential files in the data
// directory's "credentials" folder.
[[nodiscard]] CredentialVault& process_credential_vault();

}  // namespace qz::remote::cloud
