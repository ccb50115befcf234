#pragma once
// TaskSyncCredentials: this desktop's task-sync material per cloud account:
// the identity (kept in the cloud credential vault), the owner project roots
// and the board epoch keys (each one entry of the credential store under the
// task-sync service), and the in-memory copy of all three behind one lock.
// One object per process holds them (the task-share commands' managed
// state); a test builds as many as it runs devices.
//
// Every operation is synchronous and may block on the credential store: call
// it from the blocking pool.
//
// First uses are serialised: a per-account lock spans the load, the creation
// and the store of an identity (and the device id written after a
// registration), and a per-(account, project) lock spans the read and the
// write-if-absent of a project root, so two first uses never make two.
// Lock order: the per-account or per-project lock, then the vault's locks;
// the memory lock is a leaf, never held across a store or vault call. An
// exception escaping the memory lock breaks it for the rest of the process:
// every later use fails with "Could not access in-memory task-sync
// credentials.".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "platform/credentials/credential_store.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "remote/task_share/credentials/identity_bundle.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

inline constexpr std::string_view kTaskSyncCredentialService = "dev.quillarbor.cloud.task-sync";

inline constexpr std::string_view kCredentialsUnavailable =
    "Task-sync credentials are unavailable. Reconnect this device to Quillarbor Cloud.";
inline constexpr std::string_view kDeviceNotReady =
    "This shared-board connection is not ready yet. Open Shared board settings once, then try again.";
inline constexpr std::string_view kMemoryCredentialsBroken = "Could not access in-memory task-sync credentials.";
inline constexpr std::string_view kCredentialStoreUnavailable = "Secure system credential storage is unavailable.";

// "epoch-key-v1:<account>:<project>:<epoch>" after the project and epoch checks.
[[nodiscard]] Result<std::string, std::string> epoch_key_entry_name(std::string_view account_id,
                                                                    std::string_view project_id, std::uint64_t epoch);
// "root-key-v1:<account>:<project>" after the project check.
[[nodiscard]] Result<std::string, std::string> project_root_entry_name(std::string_view account_id,
                                                                       std::string_view project_id);

struct TaskSyncSigningKey {
  Key32 seed;
  std::string public_key;  // unpadded Base64url
};

class TaskSyncCredentials {
 public:
  TaskSyncCredentials(std::shared_ptr<credentials::CredentialStore> store, cloud::CredentialVault& vault)
      : store_(std::move(store)), vault_(vault) {}
  TaskSyncCredentials(const TaskSyncCredentials&) = delete;
  TaskSyncCredentials& operator=(const TaskSyncCredentials&) = delete;

  // None when this account has no identity here (memory, vault, the older
  // entries, in that order; an older one found is written into the vault).
  [[nodiscard]] Result<std::optional<TaskSyncIdentity>, std::string> load_identity(const std::string& account_id);
  [[nodiscard]] Result<void, std::string> persist_identity(const std::string& account_id,
                                                           const TaskSyncIdentity& identity);
  // Creates (two fresh random secrets, no device id) and stores one when none exists.
  [[nodiscard]] Result<TaskSyncIdentity, std::string> load_or_create_identity(const std::string& account_id);
  // Sets the device id of the account's identity (created when missing) and stores it.
  [[nodiscard]] Result<void, std::string> record_device_id(const std::string& account_id, std::string device_id);

  [[nodiscard]] Result<TaskSyncSigningKey, std::string> ensure_signing_key(const std::string& account_id);
  // The existing identity's keys; kCredentialsUnavailable without one.
  [[nodiscard]] Result<TaskSyncSigningKey, std::string> signing_key(const std::string& account_id);
  [[nodiscard]] Result<Key32, std::string> wrapping_secret(const std::string& account_id);
  // kDeviceNotReady without an identity or a device id.
  [[nodiscard]] Result<std::string, std::string> registered_device_id(const std::string& account_id);

  // Never creates: "The owner project root is unavailable. ..." without one.
  [[nodiscard]] Result<Key32, std::string> require_owner_project_root(const std::string& account_id,
                                                                      const std::string& project_id);
  [[nodiscard]] Result<Key32, std::string> ensure_owner_project_root(const std::string& account_id,
                                                                     const std::string& project_id);

  // Memory, then the stored entry, then derived from the owner's root.
  [[nodiscard]] Result<Key32, std::string> load_board_epoch_key(const std::string& account_id,
                                                                const std::string& project_id, std::uint64_t epoch);
  // Refuses a different key for an epoch already known.
  [[nodiscard]] Result<void, std::string> remember_board_epoch_key(const std::string& account_id,
                                                                   const std::string& project_id, std::uint64_t epoch,
                                                                   const Key32& key);
  // A key this device received or rotated to: a different key for the epoch
  // already in memory or in the epoch's entry is refused ("A different
  // verified task-board epoch key is already stored locally. ..."); the entry
  // is written when missing, then the key is remembered.
  [[nodiscard]] Result<void, std::string> store_board_epoch_key(const std::string& account_id,
                                                                const std::string& project_id, std::uint64_t epoch,
                                                                const Key32& key);
  // The entry, then memory; a missing entry counts as removed.
  [[nodiscard]] Result<void, std::string> remove_board_epoch_key(const std::string& account_id,
                                                                 const std::string& project_id, std::uint64_t epoch);

 private:
  struct Memory {
    std::map<std::string, TaskSyncIdentity> identities;
    std::map<std::pair<std::string, std::string>, Key32> roots;
    std::map<std::tuple<std::string, std::string, std::uint64_t>, Key32> epoch_keys;
  };
  using ReadOutcome = Result<std::optional<std::string>, credentials::CredentialStoreError>;

  [[nodiscard]] std::shared_ptr<std::mutex> first_use_lock(const std::string& key);
  [[nodiscard]] Result<std::optional<TaskSyncIdentity>, std::string> load_identity_from_older_entries(
      const std::string& account_id);
  [[nodiscard]] Result<void, std::string> cache_identity(const std::string& account_id,
                                                         const TaskSyncIdentity& identity);
  [[nodiscard]] Result<std::optional<Key32>, std::string> cached_root(const std::string& account_id,
                                                                      const std::string& project_id);
  [[nodiscard]] Result<void, std::string> cache_root(const std::string& account_id, const std::string& project_id,
                                                     const Key32& root);

  std::shared_ptr<credentials::CredentialStore> store_;
  cloud::CredentialVault& vault_;
  sync::PoisonMutex<Memory> memory_;
  std::mutex first_use_locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> first_use_locks_;
};

}  // namespace qz::remote
