/*
 * Finds, creates and keeps the secrets of task sync: device identities, owner project roots and
 * board epoch keys. Lookups try the memory cache first, then persistent storage, which is the
 * vault for identities and separate credential-store entries for roots and epoch keys; an epoch
 * key with no entry is derived from the project root. Identities and roots are created under a
 * per-name first-use lock held from lookup to save, so concurrent callers end up with one secret.
 * The memory lock is held only around map access, and new secrets are saved before they are
 * cached.
 */
#include "remote/task_share/credentials/task_sync_credentials.hpp"

#include "platform/crypto/libsodium.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/crypto/identifiers.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kOwnerRootUnavailable =
    "The owner project root is unavailable. This board cannot be re-enabled without an existing secure owner copy.";
constexpr std::string_view kEpochKeyUnavailable =
    "The current task-board epoch key is unavailable. Reconnect this shared board before synchronizing.";
// Shared by the memory check and the store check, so a conflict reads the same wherever it is
// found.
constexpr std::string_view kDifferentEpochKey =
    "A different verified task-board epoch key is already stored locally. Reconnect this shared board before "
    "continuing.";
constexpr std::string_view kRootNotSaved = "Could not save the task-sync project root in secure system storage.";

std::string text(std::string_view sentence) { return std::string(sentence); }

// Serves as signing seed, wrapping secret or project root alike: any 32 bytes are a valid Ed25519
// seed, and X25519 clamps its secret on use, so no draw has to be repeated.
Key32 fresh_secret() {
  Key32 key;
  crypto::libsodium().random_bytes(key.data(), Key32::size());
  return key;
}

}  // namespace

// The name is the lookup key, so the project id must be in its one canonical form; another
// spelling of the same id would point to a different entry. Account "a" and project P give
// "root-key-v1:a:P".
Result<std::string, std::string> project_root_entry_name(std::string_view account_id, std::string_view project_id) {
  QZ_TRY_VOID(require_canonical_uuid(project_id));
  return "root-key-v1:" + std::string(account_id) + ":" + std::string(project_id);
}

// Each epoch has an entry of its own, with the number in decimal: account "a", project P and epoch
// 3 give "epoch-key-v1:a:P:3". An id or epoch that fails its check returns an error before any
// store access.
Result<std::string, std::string> epoch_key_entry_name(std::string_view account_id, std::string_view project_id,
                                                      std::uint64_t epoch) {
  QZ_TRY_VOID(require_canonical_uuid(project_id));
  QZ_TRY_VOID(require_safe_integer(epoch, "key epoch"));
  return "epoch-key-v1:" + std::string(account_id) + ":" + std::string(project_id) + ":" + std::to_string(epoch);
}

// Callers passing the same key get the same mutex, created on first request. The map's own mutex
// covers only this lookup, so waiting on one account's lock does not hold up callers for another.
std::shared_ptr<std::mutex> TaskSyncCredentials::first_use_lock(const std::string& key) {
  std::lock_guard lock(first_use_locks_mutex_);
  auto& slot = first_use_locks_[key];
  if (slot == nullptr) slot = std::make_shared<std::mutex>();
  return slot;
}

// Replaces an identity already cached, which record_device_id relies on: keeping the first one
// would leave the cached copy without its new device id.
Result<void, std::string> TaskSyncCredentials::cache_identity(const std::string& account_id,
                                                              const TaskSyncIdentity& identity) {
  auto memory = memory_.lock();
  if (!memory) return fail(text(kMemoryCredentialsBroken));
  (*memory)->identities.insert_or_assign(account_id, identity);
  return {};
}

// An empty optional means that no identity was found anywhere, and load_or_create_identity then
// makes new keys. A damaged bundle or a failed read must therefore come back as an error, or
// existing keys would be replaced. Takes no first-use lock, so callers may already hold it.
Result<std::optional<TaskSyncIdentity>, std::string> TaskSyncCredentials::load_identity(const std::string& account_id) {
  {
    // This scope releases the memory lock before the vault is read and before cache_identity takes
    // the same lock again.
    auto memory = memory_.lock();
    if (!memory) return fail(text(kMemoryCredentialsBroken));
    if (auto found = (*memory)->identities.find(account_id); found != (*memory)->identities.end()) {
      return std::optional<TaskSyncIdentity>(found->second);
    }
  }
  QZ_TRY(cloud::VaultContents vault, vault_.load());
  if (auto found = vault.task_sync_identities.find(account_id); found != vault.task_sync_identities.end()) {
    QZ_TRY(TaskSyncIdentity identity, parse_task_sync_identity(found->second));
    QZ_TRY_VOID(cache_identity(account_id, identity));
    return std::optional<TaskSyncIdentity>(std::move(identity));
  }
  // Reached only when the vault has no entry for the account, so an older entry cannot override
  // the vault.
  return load_identity_from_older_entries(account_id);
}

// Where releases before the vault kept the identity: one bundle entry, or
// before that three entries (device id, signing and wrapping secrets). Only
// read; what is found is written into the vault.
Result<std::optional<TaskSyncIdentity>, std::string> TaskSyncCredentials::load_identity_from_older_entries(
    const std::string& account_id) {
  // Two layers: an error means the store could not be read, an empty value that there is no such
  // entry. Only the second may lead on to the older form.
  auto bundle = store_->read(kTaskSyncCredentialService, std::string(cloud::kLegacyTaskSyncAccountPrefix) + account_id);
  if (!bundle) return fail(text(kCredentialStoreUnavailable));
  if (*bundle) {
    QZ_TRY(TaskSyncIdentity identity, parse_task_sync_identity(**bundle));
    QZ_TRY_VOID(persist_identity(account_id, identity));
    return std::optional<TaskSyncIdentity>(std::move(identity));
  }
  // The device id decides whether the three-entry form exists at all. Without it there is no
  // identity; with it, a missing secret is an error, because newly made keys would not be the ones
  // that belong to this device id.
  auto device = store_->read(kTaskSyncCredentialService, "device-id-v1:" + account_id);
  if (!device) return fail(text(kCredentialStoreUnavailable));
  if (!*device) return std::optional<TaskSyncIdentity>();
  if (!is_uuid_in_any_form(**device)) {
    return fail(std::string("Stored task-sync device binding is invalid. Reconnect to Quillarbor Cloud."));
  }
  auto signing = store_->read(kTaskSyncCredentialService, "signing-ed25519-v1:" + account_id);
  // A failed read and a missing entry get the same text here, as reconnecting is the advice for
  // both.
  if (!signing || !*signing) {
    return fail(
        std::string("Task-sync signing credentials are unavailable. Reconnect this device to Quillarbor Cloud."));
  }
  TaskSyncIdentity identity;
  identity.device_id = **device;
  QZ_TRY(identity.signing_secret, decode_stored_secret(**signing, "signing"));
  auto wrapping = store_->read(kTaskSyncCredentialService, "wrapping-x25519-v1:" + account_id);
  if (!wrapping || !*wrapping) {
    return fail(
        std::string("Task-sync wrapping credentials are unavailable. Reconnect this device to Quillarbor Cloud."));
  }
  QZ_TRY(identity.wrapping_secret, decode_stored_secret(**wrapping, "wrapping"));
  // Saved only after all three parts have been read and checked, so a partial identity never
  // reaches the vault.
  QZ_TRY_VOID(persist_identity(account_id, identity));
  return std::optional<TaskSyncIdentity>(std::move(identity));
}

// The vault comes first: if saving fails, the cache stays as it was and no caller goes on to use
// keys that would be gone after a restart.
Result<void, std::string> TaskSyncCredentials::persist_identity(const std::string& account_id,
                                                                const TaskSyncIdentity& identity) {
  QZ_TRY_VOID(vault_.store_task_sync_identity(account_id, encode_task_sync_identity(identity)));
  return cache_identity(account_id, identity);
}

// The lock spans lookup, creation and save. Of two first callers, the second waits and then finds
// the identity of the first; without the lock each could make its own keys and the later save
// would win.
Result<TaskSyncIdentity, std::string> TaskSyncCredentials::load_or_create_identity(const std::string& account_id) {
  // The named pointer is declared before the guard and so destroyed after it, which keeps the
  // mutex alive until it is unlocked.
  const auto lock = first_use_lock("identity:" + account_id);
  std::lock_guard hold(*lock);
  QZ_TRY(std::optional<TaskSyncIdentity> existing, load_identity(account_id));
  if (existing) return std::move(*existing);
  // The device id stays empty until record_device_id fills it in.
  TaskSyncIdentity created{std::nullopt, fresh_secret(), fresh_secret()};
  QZ_TRY_VOID(persist_identity(account_id, created));
  return created;
}

// Uses the same lock name as load_or_create_identity, since both read, change and save the whole
// identity; otherwise one could overwrite the other's result. Both secrets of an existing identity
// are kept and only its device id is replaced.
Result<void, std::string> TaskSyncCredentials::record_device_id(const std::string& account_id, std::string device_id) {
  const auto lock = first_use_lock("identity:" + account_id);
  std::lock_guard hold(*lock);
  QZ_TRY(std::optional<TaskSyncIdentity> existing, load_identity(account_id));
  TaskSyncIdentity identity =
      existing ? std::move(*existing) : TaskSyncIdentity{std::nullopt, fresh_secret(), fresh_secret()};
  identity.device_id = std::move(device_id);
  return persist_identity(account_id, identity);
}

namespace {
// The public key is computed from the seed on each call and is not stored, so the two cannot
// disagree.
TaskSyncSigningKey signing_key_of(const TaskSyncIdentity& identity) {
  return {identity.signing_secret, base64url_encode(ed25519_public_key(identity.signing_secret))};
}
}  // namespace

// Unlike signing_key, this creates and saves an identity when the account has none.
Result<TaskSyncSigningKey, std::string> TaskSyncCredentials::ensure_signing_key(const std::string& account_id) {
  QZ_TRY(TaskSyncIdentity identity, load_or_create_identity(account_id));
  return signing_key_of(identity);
}

// Lookup only: an account without an identity gets an error and no new keys.
Result<TaskSyncSigningKey, std::string> TaskSyncCredentials::signing_key(const std::string& account_id) {
  QZ_TRY(std::optional<TaskSyncIdentity> identity, load_identity(account_id));
  if (!identity) return fail(text(kCredentialsUnavailable));
  return signing_key_of(*identity);
}

Result<Key32, std::string> TaskSyncCredentials::wrapping_secret(const std::string& account_id) {
  QZ_TRY(std::optional<TaskSyncIdentity> identity, load_identity(account_id));
  if (!identity) return fail(text(kCredentialsUnavailable));
  return identity->wrapping_secret;
}

// An account without an identity and an identity not yet registered give the same error, since
// neither has an id to return.
Result<std::string, std::string> TaskSyncCredentials::registered_device_id(const std::string& account_id) {
  QZ_TRY(std::optional<TaskSyncIdentity> identity, load_identity(account_id));
  if (!identity || !identity->device_id) return fail(text(kDeviceNotReady));
  return *identity->device_id;
}

// An empty optional means only that the root is not cached; the store may still hold it.
Result<std::optional<Key32>, std::string> TaskSyncCredentials::cached_root(const std::string& account_id,
                                                                           const std::string& project_id) {
  auto memory = memory_.lock();
  if (!memory) return fail(text(kMemoryCredentialsBroken));
  if (auto found = (*memory)->roots.find({account_id, project_id}); found != (*memory)->roots.end()) {
    return std::optional<Key32>(found->second);
  }
  return std::optional<Key32>();
}

Result<void, std::string> TaskSyncCredentials::cache_root(const std::string& account_id, const std::string& project_id,
                                                          const Key32& root) {
  auto memory = memory_.lock();
  if (!memory) return fail(text(kMemoryCredentialsBroken));
  (*memory)->roots.insert_or_assign({account_id, project_id}, root);
  return {};
}

// Never creates a root. A fresh one would yield epoch keys that do not match those the board
// already uses, so a missing entry is an error here, as is a failed read.
Result<Key32, std::string> TaskSyncCredentials::require_owner_project_root(const std::string& account_id,
                                                                           const std::string& project_id) {
  QZ_TRY(std::optional<Key32> cached, cached_root(account_id, project_id));
  if (cached) return std::move(*cached);
  QZ_TRY(std::string entry, project_root_entry_name(account_id, project_id));
  auto read = store_->read(kTaskSyncCredentialService, entry);
  if (!read || !*read) return fail(text(kOwnerRootUnavailable));
  QZ_TRY(Key32 root, decode_stored_secret(**read, "project root"));
  QZ_TRY_VOID(cache_root(account_id, project_id, root));
  return root;
}

// The creating counterpart of require_owner_project_root. The entry name doubles as the lock name,
// so only callers for the same account and project wait for each other.
Result<Key32, std::string> TaskSyncCredentials::ensure_owner_project_root(const std::string& account_id,
                                                                          const std::string& project_id) {
  QZ_TRY(std::string entry, project_root_entry_name(account_id, project_id));
  const auto lock = first_use_lock(entry);
  std::lock_guard hold(*lock);
  // Checked with the lock held, because another caller may have created the root while this one
  // waited.
  QZ_TRY(std::optional<Key32> cached, cached_root(account_id, project_id));
  if (cached) return std::move(*cached);
  auto read = store_->read(kTaskSyncCredentialService, entry);
  // A failed read must stop here. Treated as a missing entry, it would lead to a new root being
  // written over an existing one.
  if (!read) return fail(text(kCredentialStoreUnavailable));
  if (*read) {
    QZ_TRY(Key32 root, decode_stored_secret(**read, "project root"));
    QZ_TRY_VOID(cache_root(account_id, project_id, root));
    return root;
  }
  const Key32 root = fresh_secret();
  std::string stored = base64url_encode(root.bytes());
  // The outcome is kept in a flag so that the encoded root is wiped whether or not the write
  // succeeded.
  const bool written = store_->write(kTaskSyncCredentialService, entry, stored).has_value();
  wipe_secret(stored.data(), stored.size());
  if (!written) return fail(text(kRootNotSaved));
  QZ_TRY_VOID(cache_root(account_id, project_id, root));
  return root;
}

// Touches memory only. The first key held for an epoch stays: if epoch 4 has key A, offering A
// again succeeds, while offering B fails and leaves A in place.
Result<void, std::string> TaskSyncCredentials::remember_board_epoch_key(const std::string& account_id,
                                                                        const std::string& project_id,
                                                                        std::uint64_t epoch, const Key32& key) {
  auto memory = memory_.lock();
  if (!memory) return fail(text(kMemoryCredentialsBroken));
  // Lookup and insertion are one step under the lock, and on a duplicate `found` points to the key
  // already held, ready to be compared.
  auto [found, inserted] = (*memory)->epoch_keys.try_emplace({account_id, project_id, epoch}, key);
  if (!inserted && !(found->second == key)) return fail(text(kDifferentEpochKey));
  return {};
}

// Tries memory, then the epoch's own entry, then derivation from the project root. A derived key
// is cached but not written to the store, as it can be derived again while the root is there.
Result<Key32, std::string> TaskSyncCredentials::load_board_epoch_key(const std::string& account_id,
                                                                     const std::string& project_id,
                                                                     std::uint64_t epoch) {
  {
    auto memory = memory_.lock();
    if (!memory) return fail(text(kMemoryCredentialsBroken));
    if (auto found = (*memory)->epoch_keys.find({account_id, project_id, epoch});
        found != (*memory)->epoch_keys.end()) {
      return found->second;
    }
  }
  QZ_TRY(std::string entry, epoch_key_entry_name(account_id, project_id, epoch));
  auto read = store_->read(kTaskSyncCredentialService, entry);
  if (!read) return fail(text(kEpochKeyUnavailable));
  Key32 key;
  if (*read) {
    // An entry that does not decode is an error and does not fall through to derivation.
    QZ_TRY(key, decode_stored_secret(**read, "epoch"));
  } else {
    // Only a device that holds the owner's root gets past this point. The root's own error is
    // replaced, because the caller asked for an epoch key.
    auto root = require_owner_project_root(account_id, project_id);
    if (!root) return fail(text(kEpochKeyUnavailable));
    QZ_TRY(key, derive_board_epoch_key(*root, project_id, epoch));
  }
  // The memory lock was free during the read, so another thread may have cached a key meanwhile:
  // the same key passes, a different one fails the call.
  QZ_TRY_VOID(remember_board_epoch_key(account_id, project_id, epoch, key));
  return key;
}

// Compares before it writes: a key already held for the epoch is accepted if equal and refused if
// different, first in memory, then in the store.
Result<void, std::string> TaskSyncCredentials::store_board_epoch_key(const std::string& account_id,
                                                                     const std::string& project_id, std::uint64_t epoch,
                                                                     const Key32& key) {
  QZ_TRY(std::string entry, epoch_key_entry_name(account_id, project_id, epoch));
  {
    auto memory = memory_.lock();
    if (!memory) return fail(text(kMemoryCredentialsBroken));
    if (auto found = (*memory)->epoch_keys.find({account_id, project_id, epoch});
        found != (*memory)->epoch_keys.end()) {
      if (found->second == key) return {};
      return fail(text(kDifferentEpochKey));
    }
  }
  // An entry already there must hold this very key: a different one means
  // this device verified another key for the epoch, and neither is dropped.
  auto read = store_->read(kTaskSyncCredentialService, entry);
  if (!read) return fail(text(kCredentialStoreUnavailable));
  std::string stored = base64url_encode(key.bytes());
  if (*read) {
    // Compares encoded texts, so the entry is not decoded, and one that is no valid key counts as
    // different. The result is taken before both texts are wiped.
    const bool same = **read == stored;
    wipe_secret(stored.data(), stored.size());
    wipe_secret((*read)->data(), (*read)->size());
    if (!same) return fail(text(kDifferentEpochKey));
  } else {
    const bool written = store_->write(kTaskSyncCredentialService, entry, stored).has_value();
    wipe_secret(stored.data(), stored.size());
    if (!written) return fail(std::string("Could not save the task-board epoch key in secure system storage."));
  }
  // Cached last, so a key whose write failed is not remembered.
  return remember_board_epoch_key(account_id, project_id, epoch, key);
}

// The store entry goes first; if that fails, the cached key stays and the caller gets the error.
// Afterwards load_board_epoch_key can still return a key for this epoch where the project root is
// available, by deriving it.
Result<void, std::string> TaskSyncCredentials::remove_board_epoch_key(const std::string& account_id,
                                                                      const std::string& project_id,
                                                                      std::uint64_t epoch) {
  QZ_TRY(std::string entry, epoch_key_entry_name(account_id, project_id, epoch));
  if (!store_->remove(kTaskSyncCredentialService, entry)) return fail(text(kCredentialStoreUnavailable));
  auto memory = memory_.lock();
  if (!memory) return fail(text(kMemoryCredentialsBroken));
  (*memory)->epoch_keys.erase({account_id, project_id, epoch});
  return {};
}

}  // namespace qz::remote
