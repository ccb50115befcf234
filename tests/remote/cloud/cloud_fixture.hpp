#pragma once
// A cloud session wired to the loopback stand-in of the cloud, an in-memory
// credential store and a clock the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/memory_credential_store.hpp"

namespace qz::remote::cloud::testing {

struct CloudFixture {
  explicit CloudFixture(qz::testing::FakeCloudOptions options = {}) : cloud(std::move(options)) {}

  qz::testing::FakeCloud cloud;
  std::shared_ptr<qz::testing::MemoryCredentialStore> store = std::make_shared<qz::testing::MemoryCredentialStore>();
  CredentialVault vault{store};
  std::atomic<std::int64_t> now_seconds{1000};
  CloudSessionService session{vault, [this] { return cloud_endpoints(cloud.base_url(), cloud.web_host()); },
                              [this] { return std::chrono::nanoseconds(std::chrono::seconds(now_seconds.load())); }};
  qz::testing::IoThread io;

  // A signed-in account's session in the vault, its refresh token known to the cloud.
  void store_signed_in_session() {
    const qz::testing::FakeCloudAccount account;
    StoredCloudSession stored{1, cloud.grant_refresh_token(),
                              CloudAccount{account.account_id, account.email_verified, account.display_name}};
    ASSERT_TRUE(vault.store_session_json(encode_stored_cloud_session(stored)).has_value());
  }

  Result<std::string, std::string> ensure() {
    return qz::testing::block_on(io.executor(), session.ensure_cloud_session());
  }

  [[nodiscard]] std::string stored_refresh_token() {
    auto stored = session.load_stored_session();
    return stored.has_value() && *stored ? (*stored)->refresh_token : std::string();
  }
};

}  // namespace qz::remote::cloud::testing
