/*
 * Keeps the cloud secrets as one VaultContents, read through a cached copy and changed only as a
 * whole. The first load decodes the store's entry, adds items from older entries and fills copy_;
 * later loads are answered from copy_. Partial changes run through change(), which holds
 * change_mutex_ from load to save, so the functions named holding_change_lock expect their caller
 * to own that mutex.
 */
#include "remote/cloud/credential_vault.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "platform/credentials/sealed_file_store.hpp"
#include "platform/dirs/app_paths.hpp"
#include "storage/secret_box/secret_box.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kStoreUnavailable = "Secure system credential storage is unavailable.";
constexpr std::string_view kVaultInvalid = "Stored Cloud credentials are invalid. Connect to Quillarbor Cloud again.";
constexpr std::string_view kVaultNotSaved = "Could not save Cloud credentials in secure system storage.";
constexpr std::string_view kCopyNotAccessible = "Could not access Cloud credentials.";
constexpr std::string_view kCopyNotRetained = "Could not retain Cloud credentials.";

std::string vault_text(std::string_view sentence) { return std::string(sentence); }

// The account id of a session JSON text, when it has the stored shape far
// enough to name one.
std::optional<std::string> session_account_id(const std::string& session_json) {
  // Text that does not parse, or lacks a string at account.account_id, gives nothing instead of an
  // error, so it skips the task-sync takeover without failing the load.
  auto parsed = json::parse(session_json);
  if (!parsed) return std::nullopt;
  const json::Value* account = parsed->find("account");
  const json::Value* id = account != nullptr ? account->find("account_id") : nullptr;
  if (id == nullptr || id->as_string() == nullptr) return std::nullopt;
  return *id->as_string();
}

}  // namespace

// An empty optional means the copy is not filled yet. The contents are duplicated under the lock,
// so callers may move from or edit the result without touching the shared copy.
Result<std::optional<VaultContents>, std::string> CredentialVault::copy_of_cache() {
  auto copy = copy_.lock();
  if (!copy) return fail(vault_text(kCopyNotAccessible));
  return **copy;
}

// Tries the copy before taking change_mutex_, so once it is filled a reader does not wait for a
// change that is writing to the store.
Result<VaultContents, std::string> CredentialVault::load() {
  QZ_TRY(std::optional<VaultContents> cached, copy_of_cache());
  if (cached) return std::move(*cached);
  std::lock_guard change_lock(change_mutex_);
  return load_holding_change_lock();
}

// Returns whether anything was added, which tells the caller to write the vault back. One failed
// read fails the whole load.
Result<bool, std::string> CredentialVault::take_over_legacy_entries(VaultContents& vault) {
  auto read_legacy = [this](std::string_view service,
                            std::string_view account) -> Result<std::optional<std::string>, std::string> {
    auto entry = store_->read(service, account);
    if (!entry) return fail(vault_text(kStoreUnavailable));
    return std::move(*entry);
  };
  bool taken = false;
  if (!vault.desktop_identity) {
    QZ_TRY(vault.desktop_identity, read_legacy(kLegacyDesktopService, kLegacyIdentityAccount));
    taken = taken || vault.desktop_identity.has_value();
  }
  if (!vault.session_json) {
    QZ_TRY(vault.session_json, read_legacy(kLegacyDesktopService, kLegacySessionAccount));
    taken = taken || vault.session_json.has_value();
  }
  // Comes after the session step because the account id is read from the session, which may just
  // have been taken over. Account a1 is looked up under "identity-v2:a1".
  if (vault.session_json) {
    if (auto account_id = session_account_id(*vault.session_json);
        account_id && !vault.task_sync_identities.contains(*account_id)) {
      const std::string legacy_account = std::string(kLegacyTaskSyncAccountPrefix) + *account_id;
      QZ_TRY(std::optional<std::string> identity, read_legacy(kLegacyTaskSyncService, legacy_account));
      if (identity) {
        vault.task_sync_identities.emplace(*account_id, std::move(*identity));
        taken = true;
      }
    }
  }
  return taken;
}

// Checks the copy again because another thread may have filled it while this one waited for
// change_mutex_.
Result<VaultContents, std::string> CredentialVault::load_holding_change_lock() {
  QZ_TRY(std::optional<VaultContents> cached, copy_of_cache());
  if (cached) return std::move(*cached);
  auto entry = store_->read(kVaultService, kVaultAccount);
  if (!entry) return fail(vault_text(kStoreUnavailable));
  VaultContents vault;
  // A missing entry leaves the vault empty, but one that fails to decode stops the load, so no
  // takeover or change overwrites it.
  if (*entry) {
    auto decoded = decode_vault_contents(**entry);
    if (!decoded) return fail(vault_text(kVaultInvalid));
    vault = std::move(*decoded);
  }
  vault.version = 1;
  QZ_TRY(bool taken, take_over_legacy_entries(vault));
  // The save fills the copy itself, so this branch skips the step below.
  if (taken) {
    QZ_TRY_VOID(save_holding_change_lock(vault));
    return vault;
  }
  auto copy = copy_.lock();
  if (!copy) return fail(vault_text(kCopyNotRetained));
  **copy = vault;
  return vault;
}

// Writes the store first, so a refused write leaves readers with the earlier copy.
Result<void, std::string> CredentialVault::save_holding_change_lock(const VaultContents& vault) {
  const std::string stored = encode_vault_contents(vault);
  if (auto written = store_->write(kVaultService, kVaultAccount, stored); !written) {
    return fail(vault_text(written.error().kind == credentials::CredentialStoreError::Kind::kWriteRejected
                               ? kVaultNotSaved
                               : kStoreUnavailable));
  }
  // The entry is already written here: a failure to take this lock is reported although the store
  // holds the new contents.
  auto copy = copy_.lock();
  if (!copy) return fail(vault_text(kCopyNotRetained));
  **copy = vault;
  return {};
}

// Replaces the whole vault without merging. To alter one part, go through change().
Result<void, std::string> CredentialVault::save(const VaultContents& vault) {
  std::lock_guard change_lock(change_mutex_);
  return save_holding_change_lock(vault);
}

// Edits a private copy under one hold of change_mutex_. It must not call load() or save(), which
// lock the same non-recursive mutex. If the load fails, the edit does not run.
template <class Change>
Result<void, std::string> CredentialVault::change(Change change) {
  std::lock_guard change_lock(change_mutex_);
  QZ_TRY(VaultContents vault, load_holding_change_lock());
  change(vault);
  return save_holding_change_lock(vault);
}

Result<std::optional<std::string>, std::string> CredentialVault::read_stored_session_json() {
  QZ_TRY(VaultContents vault, load());
  return std::move(vault.session_json);
}

Result<void, std::string> CredentialVault::store_session_json(std::string session_json) {
  // Moving from the captured parameter works because change() runs the lambda at most once, before
  // this function returns.
  return change([&](VaultContents& vault) { vault.session_json = std::move(session_json); });
}

Result<void, std::string> CredentialVault::clear_stored_session_json() {
  return change([](VaultContents& vault) { vault.session_json.reset(); });
}

Result<std::optional<std::string>, std::string> CredentialVault::read_desktop_identity() {
  QZ_TRY(VaultContents vault, load());
  return std::move(vault.desktop_identity);
}

Result<void, std::string> CredentialVault::store_desktop_identity(std::string identity) {
  return change([&](VaultContents& vault) { vault.desktop_identity = std::move(identity); });
}

Result<void, std::string> CredentialVault::store_task_sync_identity(std::string account_id, std::string identity) {
  return change([&](VaultContents& vault) {
    vault.task_sync_identities.insert_or_assign(std::move(account_id), std::move(identity));
  });
}

// Built on the first call and shared afterwards. The callbacks capture nothing and look up the
// data directory or the secret box each time they run.
CredentialVault& process_credential_vault() {
  static CredentialVault vault(std::make_shared<credentials::SealedFileStore>(
      []() -> std::optional<std::filesystem::path> {
        auto data = platform::resolve_app_paths().data;
        if (!data) return std::nullopt;
        return *data / "credentials";
      },
      [](std::string_view plain) -> Result<std::string, std::string> {
        auto sealed = storage::process_secret_box().seal_text(plain);
        if (!sealed) return fail(sealed.error().display());
        return std::move(*sealed);
      },
      [](std::string_view sealed) -> Result<std::string, std::string> {
        auto opened = storage::process_secret_box().open_text(sealed);
        if (!opened) return fail(opened.error().display());
        return std::move(*opened);
      }));
  return vault;
}

}  // namespace qz::remote::cloud
