#pragma once
// Desktops taking part in shared boards against one loopback cloud: each
// device has its own credential store (sealed files in its own folder), its
// vault, a signed-in cloud session of its own account and its task-sync
// credentials, as one running application would.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "platform/credentials/sealed_file_store.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "remote/task_share/credentials/task_sync_credentials.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::remote::testing {

// The credential files of one device; the seal is the identity (the files
// are what is under test, not the secret box).
inline std::shared_ptr<credentials::CredentialStore> credential_files(const std::filesystem::path& folder) {
  return std::make_shared<credentials::SealedFileStore>(
      [folder]() -> std::optional<std::filesystem::path> { return folder; },
      [](std::string_view plain) -> Result<std::string, std::string> { return std::string(plain); },
      [](std::string_view sealed) -> Result<std::string, std::string> { return std::string(sealed); });
}

struct BoardDevice {
  BoardDevice(qz::testing::FakeCloud& cloud, std::string account, std::filesystem::path folder)
      : account_id(std::move(account)),
        store(credential_files(folder)),
        vault(store),
        session(
            vault, [&cloud] { return cloud::cloud_endpoints(cloud.base_url(), cloud.web_host()); },
            [] { return std::chrono::nanoseconds(std::chrono::seconds(1000)); }),
        credentials(store, vault),
        asset_root(folder / "shared-task-assets" / "v2") {
    const cloud::StoredCloudSession stored{1, cloud.grant_refresh_token_for(account_id),
                                           cloud::CloudAccount{account_id, true, "Device of " + account_id}};
    EXPECT_TRUE(vault.store_session_json(cloud::encode_stored_cloud_session(stored)).has_value());
  }

  [[nodiscard]] TaskShareContext context() { return {session, credentials, asset_root}; }

  std::string account_id;
  std::shared_ptr<credentials::CredentialStore> store;
  cloud::CredentialVault vault;
  cloud::CloudSessionService session;
  TaskSyncCredentials credentials;
  std::filesystem::path asset_root;
};

struct BoardCloud {
  qz::testing::FakeCloud cloud;
  qz::testing::ScopedTempDir dir;
  qz::testing::IoThread io;

  std::unique_ptr<BoardDevice> device(const std::string& account_id) {
    return std::make_unique<BoardDevice>(cloud, account_id, dir.path() / account_id);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(io.executor(), std::move(task));
  }
};

}  // namespace qz::remote::testing
